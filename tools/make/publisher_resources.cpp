#include "publisher_resources.h"

#include <algorithm>
#include <string.h>

#include "icon_file.h"
#include "resource_section.h"
#include "stub/sfx_header.h"
#include "version_info.h"

namespace {

const char AS_INVOKER[] = "level=\"asInvoker\"";
const char REQUIRE_ADMINISTRATOR[] = "level=\"requireAdministrator\"";

bool IsType(const PeResource &r, uint16_t type) { return r.type.name.empty() && r.type.id == type; }

PeResource NewResource(uint16_t type, uint16_t id, uint16_t language, const Bytes &data) {
  PeResource r;
  r.type = {type, {}};
  r.name = {id, {}};
  r.language = language;
  r.codePage = 0;
  r.data = data;
  return r;
}

// The icon file's images take the place of every icon the stub has; the group keeps the
// stub's group id and language, so the file's resources differ only where asked.
void ReplaceIcon(std::vector<PeResource> &items, const std::vector<IconImage> &images, uint16_t language) {
  ResourceKey group = {1, {}};
  for (const PeResource &r : items) {
    if (IsType(r, RT_GROUP_ICON_TYPE)) {
      group = r.name;
      language = r.language;
      break;
    }
  }
  items.erase(std::remove_if(items.begin(), items.end(),
                             [](const PeResource &r) { return IsType(r, RT_ICON_TYPE) || IsType(r, RT_GROUP_ICON_TYPE); }),
              items.end());
  Bytes directory;
  Append16(directory, 0);
  Append16(directory, 1);
  Append16(directory, uint32_t(images.size()));
  for (size_t i = 0; i < images.size(); i++) {
    uint16_t id = uint16_t(i + 1);
    AppendRaw(directory, images[i].entry, sizeof images[i].entry);
    Append16(directory, id);
    items.push_back(NewResource(RT_ICON_TYPE, id, language, images[i].data));
  }
  PeResource groupIcon = NewResource(RT_GROUP_ICON_TYPE, 0, language, directory);
  groupIcon.name = group;
  items.push_back(groupIcon);
}

// The manifest asks for administrator rights instead of running as the invoking user.
bool RequestAdministrator(std::vector<PeResource> &items, const std::string &stub, std::string &error) {
  PeResource *manifest = nullptr;
  size_t found = 0, at = 0, length = strlen(AS_INVOKER);
  for (PeResource &r : items) {
    if (!IsType(r, RT_MANIFEST_TYPE)) continue;
    for (auto p = r.data.begin(); (p = std::search(p, r.data.end(), AS_INVOKER, AS_INVOKER + length)) != r.data.end();
         p += length) {
      if (found++ == 0) {
        manifest = &r;
        at = size_t(p - r.data.begin());
      }
    }
  }
  if (found != 1) {
    error = "--admin: the manifest of stub " + stub + " must hold " + AS_INVOKER + " exactly once (it holds it " +
            std::to_string(found) + " times)";
    return false;
  }
  Bytes &data = manifest->data;
  data.erase(data.begin() + at, data.begin() + at + length);
  data.insert(data.begin() + at, REQUIRE_ADMINISTRATOR, REQUIRE_ADMINISTRATOR + strlen(REQUIRE_ADMINISTRATOR));
  return true;
}

}  // namespace

bool ApplyPublisherResources(const MakeSettings &s, StubImage &stub, std::string &error) {
  bool admin = (s.extensions & SFXX_ADMIN) != 0;
  if (s.icon.empty() && s.versionInfo.empty() && !admin) return true;
  std::vector<IconImage> images;
  if (!s.icon.empty() && !ReadIconFile(s.icon, images, error)) return false;

  PeResourceTree tree;
  std::string reason;
  if (!ReadPeResources(stub.bytes.data(), stub.bytes.size(), tree, reason)) {
    error = "the resources of stub " + s.stub + " cannot be read: " + reason;
    return false;
  }
  if (!tree.present) {
    error = "stub " + s.stub + " has no resources to carry an icon, a manifest or version information";
    return false;
  }
  // New resources take the language the stub's own have.
  uint16_t language = tree.items.empty() ? 0x0409 : tree.items[0].language;
  std::vector<PeResource> items = tree.items;
  if (!images.empty()) ReplaceIcon(items, images, language);
  if (admin && !RequestAdministrator(items, s.stub, error)) return false;
  if (!s.versionInfo.empty()) {
    items.erase(std::remove_if(items.begin(), items.end(), [](const PeResource &r) { return IsType(r, RT_VERSION_TYPE); }),
                items.end());
    items.push_back(NewResource(RT_VERSION_TYPE, 1, language, BuildVersionInfo(s.versionInfo)));
  }
  if (!ReplaceResourceSection(stub, tree, items, reason)) {
    error = "the resources of stub " + s.stub + " cannot be rebuilt: " + reason;
    return false;
  }
  return true;
}
