#include "folder_source.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

#include "aes_entry.h"
#include "parallel_packing.h"
#include "platform.h"
#include "platform/utf8.h"

namespace {

const uint16_t MADE_BY_UNIX = (3 << 8) | 20;  // host Unix, ZIP 2.0: external attributes carry the mode
const uint32_t MSDOS_FOLDER = 0x10;
const uint32_t MSDOS_READ_ONLY = 0x01;
const uint32_t MODE_WRITABLE = 0200;  // the owner may write
const uint16_t UTF8_NAME_FLAG = 0x0800;

struct FolderItem {
  std::string name;  // relative, "/"-separated, folders end in "/"
  std::string path;  // on disk
  PathFacts facts;
};

struct DirectoryId {
  uint64_t volume;
  uint64_t index;
};

std::string Reason(const std::string &path) { return "cannot read " + path + ": " + ErrorText(errno); }

// Symbolic links are followed; a link back to a folder being walked would never end.
bool Collect(const std::string &path, const std::string &prefix, std::vector<DirectoryId> &open,
             std::vector<FolderItem> &items, std::string &error) {
  std::vector<std::string> names;
  if (!ListFolder(path, names)) {
    error = Reason(path);
    return false;
  }
  std::sort(names.begin(), names.end());
  for (const std::string &n : names) {
    FolderItem item;
    item.path = path + "/" + n;
    item.name = prefix + n;
    if (!ReadFacts(item.path, item.facts)) {
      error = Reason(item.path);
      return false;
    }
    bool isFolder = item.facts.isFolder;
    if (!isFolder && !item.facts.isFile) {
      error = item.path + " is neither a file nor a folder";
      return false;
    }
    if (isFolder) item.name += "/";
    items.push_back(item);
    if (isFolder) {
      for (const DirectoryId &id : open) {
        if (id.volume == item.facts.volume && id.index == item.facts.index) {
          error = item.path + " leads back into a folder that contains it (a symbolic link loop)";
          return false;
        }
      }
      open.push_back({item.facts.volume, item.facts.index});
      bool ok = Collect(item.path, item.name, open, items, error);
      open.pop_back();
      if (!ok) return false;
    }
  }
  return true;
}

// A name with characters beyond ASCII is stored in UTF-8 and marked so (bit 11), as the
// file system gives it; an ASCII name is stored unmarked, as it always was. A name that is
// not valid UTF-8 stays unmarked: it can only be ANSI code page text.
uint16_t NameFlags(const std::string &name) {
  int valid;
  Utf16Length(name.c_str(), &valid);
  bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return uint8_t(c) < 0x80; });
  return !ascii && valid ? UTF8_NAME_FLAG : 0;
}

struct FolderWriting {
  const std::vector<FolderItem> *items;
  const std::vector<PackingTask> *tasks;
  int level;
  ZipWriter *zip;
};

// A file too large to hold is packed straight into the self-extractor between its local
// header, which takes its listed size until the real sizes are known, and its central record.
bool AppendLater(FolderWriting &w, const FolderItem &item, ZipEntryFields &f, std::string &error) {
  ZipWriter &zip = *w.zip;
  f.method = 8;
  f.size = f.compressedSize = item.facts.size;
  OpenEntry entry;
  if (!OpenZipEntry(zip, f, f, item.name, Bytes(), entry, error)) return false;
  PackedFile packed;
  if (!PackFileInto(w.level, item.path, item.facts.size, *zip.out, packed)) {
    error = packed.error;
    return false;
  }
  f.method = packed.deflated ? 8 : 0;
  f.crc = packed.crc;
  f.size = packed.size;
  f.compressedSize = zip.out->position - entry.dataOffset;
  return CloseZipEntry(zip, entry, f, f, item.name, item.name, Bytes(), Bytes(), std::string(), error);
}

// Appends one packed item as its entry, in name order.
bool AppendItem(void *context, size_t index, PackedFile &packed, std::string &error) {
  FolderWriting &w = *static_cast<FolderWriting *>(context);
  const FolderItem &item = (*w.items)[index];
  bool isFolder = item.facts.isFolder;
  ZipEntryFields f;
  memset(&f, 0, sizeof f);
  f.flags = NameFlags(item.name);
  f.versionMadeBy = MADE_BY_UNIX;
  f.dosTime = item.facts.dosTime;
  f.dosDate = item.facts.dosDate;
  f.externalAttributes = (item.facts.mode << 16) | (isFolder ? MSDOS_FOLDER : 0) |
                         ((item.facts.mode & MODE_WRITABLE) ? 0 : MSDOS_READ_ONLY);
  if ((*w.tasks)[index].later) return AppendLater(w, item, f, error);
  if (!isFolder) {
    f.method = packed.deflated ? 8 : 0;
    f.crc = packed.crc;
    f.size = packed.size;
    f.compressedSize = packed.data.size();
  }
  // Encrypted in archive order, on the writing thread: each entry takes a fresh salt.
  const Bytes *data = &packed.data;
  Bytes encrypted, extra;
  if (!isFolder && w.zip->aesStrength) {
    if (!EncryptAesEntry(*data, *w.zip->password, w.zip->aesStrength, f, encrypted, extra, error)) return false;
    data = &encrypted;
  }
  return AppendZipEntry(*w.zip, f, f, item.name, item.name, extra, extra, std::string(), data->data(), error);
}

}  // namespace

bool ZipFolder(const std::string &root, const FolderPacking &packing, ZipWriter &zip, uint64_t &endRecordOffset,
               std::string &error) {
  std::vector<FolderItem> items;
  std::vector<DirectoryId> open;
  PathFacts rootFacts;
  if (!ReadFacts(root, rootFacts)) {
    error = Reason(root);
    return false;
  }
  open.push_back({rootFacts.volume, rootFacts.index});
  if (!Collect(root, "", open, items, error)) return false;
  // Byte order of the whole names: a folder comes right before what it holds, and the
  // order does not depend on the file system.
  std::sort(items.begin(), items.end(), [](const FolderItem &a, const FolderItem &b) { return a.name < b.name; });
  // Every name is judged before a single file is read.
  std::vector<EntryName> names;
  for (const FolderItem &item : items) names.push_back({item.name, NameFlags(item.name), std::string()});
  if (!CheckEntryNames(names, zip.nameRules, error)) return false;

  // A file too large to hold in memory is packed by the writing thread straight into the
  // self-extractor; an encrypted one is held whole, as encryption takes it.
  std::vector<PackingTask> tasks;
  for (const FolderItem &item : items) {
    bool isFile = !item.facts.isFolder;
    if (isFile && zip.aesStrength && item.facts.size >= 0xFFFFFFFF) {
      error = item.path + " is 4 GiB or larger: a file of that size is packed, but not encrypted";
      return false;
    }
    bool later = isFile && !zip.aesStrength && item.facts.size > WHOLE_FILE_LIMIT;
    tasks.push_back({item.path, item.facts.size, isFile, later});
  }
  FolderWriting writing = {&items, &tasks, packing.level, &zip};
  if (!PackInOrder(tasks, packing.level, packing.threads, AppendItem, &writing, error)) return false;
  return FinishZip(zip, std::string(), endRecordOffset, error);
}
