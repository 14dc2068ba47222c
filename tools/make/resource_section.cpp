#include "resource_section.h"

#include <algorithm>

namespace {

const uint32_t DIRECTORY_SIZE = 16, DIRECTORY_ENTRY_SIZE = 8, DATA_ENTRY_SIZE = 16;
const uint32_t SUBDIRECTORY = 0x80000000u, NAMED = 0x80000000u;
const uint32_t PE_RESOURCE_DIRECTORY_SIZE = 4;  // the size beside the directory's RVA

// Windows looks names up by a binary search over uppercase names, ids by number.
uint16_t Upper(uint16_t unit) { return unit >= 'a' && unit <= 'z' ? uint16_t(unit - 32) : unit; }

int CompareKeys(const ResourceKey &a, const ResourceKey &b) {
  bool aNamed = !a.name.empty(), bNamed = !b.name.empty();
  if (aNamed != bNamed) return aNamed ? -1 : 1;
  if (!aNamed) return a.id < b.id ? -1 : a.id > b.id;
  for (size_t i = 0; i < a.name.size() && i < b.name.size(); i++)
    if (Upper(a.name[i]) != Upper(b.name[i])) return Upper(a.name[i]) < Upper(b.name[i]) ? -1 : 1;
  return a.name.size() < b.name.size() ? -1 : a.name.size() > b.name.size();
}

bool ItemBefore(const PeResource &a, const PeResource &b) {
  int c = CompareKeys(a.type, b.type);
  if (c == 0) c = CompareKeys(a.name, b.name);
  return c ? c < 0 : a.language < b.language;
}

void PutDirectory(Bytes &out, uint32_t at, uint32_t named, uint32_t ids) {
  // Characteristics, time stamp and version stay 0: the same input gives the same bytes.
  Put16(&out[at + 12], named);
  Put16(&out[at + 14], ids);
}

// Directory entry `index` of the directory at `directory`: the key (a number, or the
// offset of its name) and what it leads to.
void PutEntry(Bytes &out, uint32_t directory, uint32_t index, const ResourceKey &key, uint32_t nameAt,
              uint32_t target) {
  uint8_t *e = &out[directory + DIRECTORY_SIZE + DIRECTORY_ENTRY_SIZE * index];
  Put32(e, key.name.empty() ? key.id : NAMED | nameAt);
  Put32(e + 4, target);
}

// A name: its length in UTF-16 units, then the units.
void PutName(Bytes &out, uint32_t at, const ResourceKey &key) {
  if (key.name.empty()) return;
  Put16(&out[at], uint32_t(key.name.size()));
  for (size_t k = 0; k < key.name.size(); k++) Put16(&out[at + 2 + 2 * k], key.name[k]);
}

}  // namespace

Bytes BuildResourceTree(std::vector<PeResource> items, uint32_t virtualAddress) {
  std::stable_sort(items.begin(), items.end(), ItemBefore);
  // Where each type and each (type, name) begins among the sorted items.
  std::vector<size_t> typeStart, nameStart;
  for (size_t i = 0; i < items.size(); i++) {
    bool newType = i == 0 || CompareKeys(items[i].type, items[i - 1].type) != 0;
    if (newType) typeStart.push_back(i);
    if (newType || CompareKeys(items[i].name, items[i - 1].name) != 0) nameStart.push_back(i);
  }
  typeStart.push_back(items.size());
  nameStart.push_back(items.size());
  size_t types = typeStart.size() - 1, names = nameStart.size() - 1;

  // The root, then one directory per type (its names), then one per name (its languages).
  uint32_t at = DIRECTORY_SIZE + DIRECTORY_ENTRY_SIZE * uint32_t(types);
  std::vector<uint32_t> typeDirectory(types), nameDirectory(names), typeName(types), nameName(names);
  for (size_t t = 0, g = 0; t < types; t++) {
    typeDirectory[t] = at;
    uint32_t count = 0;
    for (; g < names && nameStart[g] < typeStart[t + 1]; g++) count++;
    at += DIRECTORY_SIZE + DIRECTORY_ENTRY_SIZE * count;
  }
  for (size_t g = 0; g < names; g++) {
    nameDirectory[g] = at;
    at += DIRECTORY_SIZE + DIRECTORY_ENTRY_SIZE * uint32_t(nameStart[g + 1] - nameStart[g]);
  }
  uint32_t dataEntries = at;
  at += DATA_ENTRY_SIZE * uint32_t(items.size());
  for (size_t t = 0; t < types; t++) {
    const ResourceKey &key = items[typeStart[t]].type;
    typeName[t] = at;
    if (!key.name.empty()) at += 2 + 2 * uint32_t(key.name.size());
  }
  for (size_t g = 0; g < names; g++) {
    const ResourceKey &key = items[nameStart[g]].name;
    nameName[g] = at;
    if (!key.name.empty()) at += 2 + 2 * uint32_t(key.name.size());
  }
  std::vector<uint32_t> dataAt(items.size());
  for (size_t i = 0; i < items.size(); i++) {
    at = uint32_t(AlignUp(at, 8));
    dataAt[i] = at;
    at += uint32_t(items[i].data.size());
  }

  Bytes out(at, 0);
  uint32_t namedTypes = 0;
  for (size_t t = 0; t < types; t++) namedTypes += !items[typeStart[t]].type.name.empty();
  PutDirectory(out, 0, namedTypes, uint32_t(types) - namedTypes);
  for (size_t t = 0, g = 0; t < types; t++) {
    PutEntry(out, 0, uint32_t(t), items[typeStart[t]].type, typeName[t], SUBDIRECTORY | typeDirectory[t]);
    PutName(out, typeName[t], items[typeStart[t]].type);
    size_t first = g;
    uint32_t namedNames = 0;
    for (; g < names && nameStart[g] < typeStart[t + 1]; g++) namedNames += !items[nameStart[g]].name.name.empty();
    PutDirectory(out, typeDirectory[t], namedNames, uint32_t(g - first) - namedNames);
    for (size_t k = first; k < g; k++) {
      const ResourceKey &key = items[nameStart[k]].name;
      PutEntry(out, typeDirectory[t], uint32_t(k - first), key, nameName[k], SUBDIRECTORY | nameDirectory[k]);
      PutName(out, nameName[k], key);
      PutDirectory(out, nameDirectory[k], 0, uint32_t(nameStart[k + 1] - nameStart[k]));
      for (size_t i = nameStart[k]; i < nameStart[k + 1]; i++) {
        uint32_t entry = dataEntries + DATA_ENTRY_SIZE * uint32_t(i);
        ResourceKey language = {items[i].language, {}};
        PutEntry(out, nameDirectory[k], uint32_t(i - nameStart[k]), language, 0, entry);
        Put32(&out[entry], virtualAddress + dataAt[i]);
        Put32(&out[entry + 4], uint32_t(items[i].data.size()));
        Put32(&out[entry + 8], items[i].codePage);
        std::copy(items[i].data.begin(), items[i].data.end(), out.begin() + dataAt[i]);
      }
    }
  }
  return out;
}

bool ReplaceResourceSection(StubImage &stub, const PeResourceTree &tree, const std::vector<PeResource> &items,
                            std::string &error) {
  Bytes &b = stub.bytes;
  uint8_t *section = &b[tree.sectionHeader];
  uint32_t rawSize = Get32(section + 16), rawPointer = Get32(section + 20);
  if (!tree.lastSection || tree.rootRva != tree.virtualAddress || uint64_t(rawPointer) + rawSize != b.size() ||
      stub.headerOffset >= rawPointer) {
    error = "its resource section must be its last, in the file and in memory, and hold the resource tree "
            "alone";
    return false;
  }
  Bytes resources = BuildResourceTree(items, tree.virtualAddress);
  uint64_t sizeOfImage = AlignUp(uint64_t(tree.virtualAddress) + resources.size(), stub.sectionAlignment);
  if (sizeOfImage > 0x7FFFFFFF) {
    error = "they would make the image too large";
    return false;
  }
  b.resize(rawPointer);
  AppendRaw(b, resources.data(), resources.size());
  b.resize(AlignUp(b.size(), stub.fileAlignment), 0);
  section = &b[tree.sectionHeader];
  Put32(section + 8, uint32_t(resources.size()));
  Put32(section + 16, uint32_t(b.size() - rawPointer));
  Put32(&b[tree.directoryEntry + PE_RESOURCE_DIRECTORY_SIZE], uint32_t(resources.size()));
  Put32(&b[stub.peOffset + PE_SIZE_OF_IMAGE], uint32_t(sizeOfImage));
  // The payload section follows the resources in memory.
  stub.imageEnd = tree.virtualAddress + uint32_t(resources.size());
  return true;
}
