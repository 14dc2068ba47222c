// The resource tree is three levels of directories (type, name, language) whose leaves
// are data entries holding an address (RVA) and a size. Directory and name offsets count
// from the tree's root; data addresses count from the image base. The reader keeps to
// the section that holds the root: a linker puts the whole tree and its data there.
#include "console/pe_resources.h"

#include <string.h>

#include "platform/little_endian.h"

namespace {

const uint32_t SECTION_HEADER_SIZE = 40;
const uint32_t SECTION_LIMIT = 96;             // as the Windows loader allows
const uint32_t TREE_BYTES_LIMIT = 64u << 20;   // far beyond any program's icons and texts
const size_t ITEM_LIMIT = 65536;

// Where the bytes come from: a buffer, or a file read piece by piece.
struct Source {
  const uint8_t* bytes;
  size_t size;
  FILE* file;
};

bool ReadAt(const Source& s, uint64_t offset, void* buffer, size_t count) {
  if (!s.file) {
    if (offset > s.size || count > s.size - offset) return false;
    memcpy(buffer, s.bytes + offset, count);
    return true;
  }
  return fseeko(s.file, (off_t)offset, SEEK_SET) == 0 && fread(buffer, 1, count, s.file) == count;
}

// The section that holds the tree, read whole, and where the root lies in it.
struct TreeView {
  std::vector<uint8_t> bytes;
  uint32_t virtualAddress;
  uint32_t root;  // offset of the root directory in bytes
};

bool ReadKey(const TreeView& v, uint32_t field, bool named, ResourceKey& key) {
  key.id = 0;
  key.name.clear();
  if (!named) {
    if (field > 0xFFFF) return false;
    key.id = (uint16_t)field;
    return true;
  }
  uint64_t at = uint64_t(v.root) + (field & 0x7FFFFFFF);
  if (at + 2 > v.bytes.size()) return false;
  uint32_t length = Get16(&v.bytes[at]);
  if (length == 0 || at + 2 + 2ull * length > v.bytes.size()) return false;
  for (uint32_t i = 0; i < length; i++) key.name.push_back(Get16(&v.bytes[at + 2 + 2 * i]));
  return true;
}

// One directory at offset (from the root) on level 0 (types), 1 (names) or 2
// (languages); item carries the keys of the levels above. The depth is fixed, so a
// directory that names itself or an ancestor ends at the language level.
bool WalkDirectory(const TreeView& v, uint32_t offset, int level, PeResource& item, PeResourceTree& tree,
                   uint64_t& dataBytes, std::string& error) {
  uint64_t at = uint64_t(v.root) + offset;
  if (at + 16 > v.bytes.size()) {
    error = "a resource directory lies outside its section";
    return false;
  }
  const uint8_t* d = &v.bytes[at];
  uint32_t count = uint32_t(Get16(d + 12)) + Get16(d + 14);
  uint32_t named = Get16(d + 12);
  if (at + 16 + 8ull * count > v.bytes.size()) {
    error = "a resource directory's entries run past its section";
    return false;
  }
  for (uint32_t i = 0; i < count; i++) {
    const uint8_t* e = d + 16 + 8 * i;
    uint32_t nameField = Get32(e), target = Get32(e + 4);
    bool isNamed = (nameField & 0x80000000u) != 0, isDirectory = (target & 0x80000000u) != 0;
    ResourceKey key;
    if (isNamed != (i < named) || !ReadKey(v, nameField, isNamed, key) || (level == 2 && isNamed)) {
      error = "a resource name is damaged";
      return false;
    }
    if (isDirectory != (level < 2)) {
      error = "the resource tree is not three levels deep";
      return false;
    }
    if (level == 0) item.type = key;
    else if (level == 1) item.name = key;
    if (isDirectory) {
      if (!WalkDirectory(v, target & 0x7FFFFFFF, level + 1, item, tree, dataBytes, error)) return false;
      continue;
    }
    uint64_t entry = uint64_t(v.root) + target;
    if (entry + 16 > v.bytes.size()) {
      error = "a resource data entry lies outside its section";
      return false;
    }
    uint32_t rva = Get32(&v.bytes[entry]), size = Get32(&v.bytes[entry + 4]);
    uint64_t start = uint64_t(rva) - v.virtualAddress;
    if (rva < v.virtualAddress || start + size > v.bytes.size()) {
      error = "a resource's data lies outside its section";
      return false;
    }
    // Shared or looping entries could count the same bytes again and again.
    dataBytes += size;
    if (tree.items.size() >= ITEM_LIMIT || dataBytes > v.bytes.size()) {
      error = "the resource tree names more data than its section holds";
      return false;
    }
    item.language = key.id;
    item.codePage = Get32(&v.bytes[entry + 8]);
    item.data.assign(v.bytes.begin() + start, v.bytes.begin() + start + size);
    tree.items.push_back(item);
  }
  return true;
}

bool ReadTree(const Source& s, PeResourceTree& tree, std::string& error) {
  tree.present = false;
  tree.items.clear();
  uint8_t dos[64], pe[24 + 2];
  if (!ReadAt(s, 0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') {
    error = "not a Windows executable";
    return false;
  }
  uint32_t peOffset = Get32(dos + 0x3C);
  if (!ReadAt(s, peOffset, pe, sizeof pe) || memcmp(pe, "PE\0\0", 4) != 0) {
    error = "not a PE executable";
    return false;
  }
  uint32_t sectionCount = Get16(pe + 6), optionalSize = Get16(pe + 20);
  uint16_t magic = Get16(pe + 24);
  // The data directories follow the optional header's fixed part: 96 bytes in PE32,
  // 112 in PE32+; NumberOfRvaAndSizes is the field before them.
  uint32_t directories = magic == 0x10B ? 96 : magic == 0x20B ? 112 : 0;
  if (!directories || optionalSize < directories || sectionCount > SECTION_LIMIT) {
    error = "its PE headers are damaged";
    return false;
  }
  std::vector<uint8_t> optional(optionalSize);
  if (!ReadAt(s, uint64_t(peOffset) + 24, optional.data(), optional.size())) {
    error = "its PE headers are cut short";
    return false;
  }
  uint32_t directoryCount = Get32(&optional[directories - 4]);
  tree.peOffset = peOffset;
  tree.sectionCount = sectionCount;
  tree.directoryEntry = peOffset + 24 + directories + 2 * 8;
  if (directoryCount < 3 || optionalSize < directories + 3 * 8) return true;
  uint32_t rootRva = Get32(&optional[directories + 16]);
  if (rootRva == 0) return true;

  std::vector<uint8_t> table(sectionCount * SECTION_HEADER_SIZE);
  uint64_t tableOffset = uint64_t(peOffset) + 24 + optionalSize;
  if (!ReadAt(s, tableOffset, table.data(), table.size())) {
    error = "its section table is cut short";
    return false;
  }
  bool found = false;
  uint32_t rawOffset = 0, viewSize = 0;
  for (uint32_t i = 0; i < sectionCount && !found; i++) {
    const uint8_t* h = &table[i * SECTION_HEADER_SIZE];
    uint32_t virtualSize = Get32(h + 8), va = Get32(h + 12), rawSize = Get32(h + 16);
    uint32_t extent = virtualSize ? virtualSize : rawSize;
    if (rootRva < va || rootRva - va >= extent) continue;
    found = true;
    tree.sectionIndex = i;
    tree.sectionHeader = uint32_t(tableOffset) + i * SECTION_HEADER_SIZE;
    tree.virtualAddress = va;
    rawOffset = Get32(h + 20);
    viewSize = rawSize < extent ? rawSize : extent;
  }
  if (!found) {
    error = "its resource directory lies in no section";
    return false;
  }
  tree.present = true;
  tree.rootRva = rootRva;
  tree.lastSection = true;
  const uint8_t* own = &table[tree.sectionIndex * SECTION_HEADER_SIZE];
  for (uint32_t i = 0; i < sectionCount; i++) {
    const uint8_t* h = &table[i * SECTION_HEADER_SIZE];
    if (i == tree.sectionIndex) continue;
    if (Get32(h + 12) > Get32(own + 12) || (Get32(h + 16) && Get32(h + 20) > Get32(own + 20)))
      tree.lastSection = false;
  }
  if (viewSize > TREE_BYTES_LIMIT) {
    error = "its resource section is too large";
    return false;
  }
  TreeView v;
  v.virtualAddress = tree.virtualAddress;
  v.root = rootRva - tree.virtualAddress;
  v.bytes.resize(viewSize);
  if (v.root >= viewSize || !ReadAt(s, rawOffset, v.bytes.data(), viewSize)) {
    error = "its resource section is cut short";
    return false;
  }
  PeResource item;
  item.language = 0;
  item.codePage = 0;
  uint64_t dataBytes = 0;
  return WalkDirectory(v, 0, 0, item, tree, dataBytes, error);
}

// A block of a VS_VERSIONINFO: wLength, wValueLength, wType, a UTF-16 key with its NUL,
// the value and the children, each starting on a 32-bit boundary (from the resource's
// start, which is itself so aligned).
struct VersionBlock {
  uint32_t end;
  uint16_t valueLength, type;
  std::vector<uint16_t> key;
  uint32_t value, valueEnd;  // the value's bytes
  uint32_t children;
};

uint32_t Align4(uint32_t v) { return (v + 3) & ~3u; }

bool ReadVersionBlock(const std::vector<uint8_t>& d, uint32_t start, uint32_t limit, VersionBlock& b) {
  if (start + 6 > limit) return false;
  uint32_t length = Get16(&d[start]);
  if (length < 6 || start + length > limit) return false;
  b.end = start + length;
  b.valueLength = Get16(&d[start + 2]);
  b.type = Get16(&d[start + 4]);
  b.key.clear();
  uint32_t at = start + 6;
  for (;; at += 2) {
    if (at + 2 > b.end) return false;
    uint16_t unit = Get16(&d[at]);
    if (!unit) break;
    b.key.push_back(unit);
  }
  b.value = Align4(at + 2);
  if (b.value > b.end) b.value = b.end;
  // Text values count characters, binary ones bytes; some writers count bytes for text.
  uint32_t bytes = b.type == 1 ? 2u * b.valueLength : b.valueLength;
  b.valueEnd = b.value + bytes > b.end ? b.end : b.value + bytes;
  b.children = Align4(b.valueEnd);
  return true;
}

bool KeyIs(const VersionBlock& b, const char* key) {
  size_t n = strlen(key);
  if (b.key.size() != n) return false;
  for (size_t i = 0; i < n; i++)
    if (b.key[i] != (uint8_t)key[i]) return false;
  return true;
}

// The children of parent in order; false when one is damaged.
bool VersionChildren(const std::vector<uint8_t>& d, const VersionBlock& parent, std::vector<VersionBlock>& children) {
  children.clear();
  for (uint32_t at = parent.children; at + 6 <= parent.end;) {
    VersionBlock child;
    if (!ReadVersionBlock(d, at, parent.end, child)) return false;
    children.push_back(child);
    at = Align4(child.end);
  }
  return true;
}

}  // namespace

bool ReadPeResources(const uint8_t* bytes, size_t size, PeResourceTree& tree, std::string& error) {
  Source s = {bytes, size, nullptr};
  return ReadTree(s, tree, error);
}

bool ReadPeResources(FILE* file, PeResourceTree& tree, std::string& error) {
  Source s = {nullptr, 0, file};
  return ReadTree(s, tree, error);
}

const PeResource* FirstResourceOfType(const PeResourceTree& tree, uint16_t type) {
  for (const PeResource& r : tree.items)
    if (r.type.name.empty() && r.type.id == type) return &r;
  return nullptr;
}

const PeResource* ResourceById(const PeResourceTree& tree, uint16_t type, uint16_t id) {
  for (const PeResource& r : tree.items)
    if (r.type.name.empty() && r.type.id == type && r.name.name.empty() && r.name.id == id) return &r;
  return nullptr;
}

bool ReadIconGroup(const std::vector<uint8_t>& data, std::vector<IconGroupEntry>& entries) {
  entries.clear();
  if (data.size() < 6 || Get16(&data[0]) != 0 || Get16(&data[2]) != 1) return false;
  uint32_t count = Get16(&data[4]);
  if (count == 0 || 6 + 14ull * count > data.size()) return false;
  for (uint32_t i = 0; i < count; i++) {
    const uint8_t* e = &data[6 + 14 * i];
    // A width or height of 0 stands for 256, which does not fit the byte.
    IconGroupEntry entry = {e[0] ? e[0] : 256u, e[1] ? e[1] : 256u, Get16(e + 6), Get32(e + 8), Get16(e + 12)};
    entries.push_back(entry);
  }
  return true;
}

bool ReadVersionStrings(const std::vector<uint8_t>& data, VersionStrings& version) {
  version.hasFixed = false;
  version.fileVersionMS = version.fileVersionLS = version.productVersionMS = version.productVersionLS = 0;
  version.strings.clear();
  VersionBlock root;
  if (!ReadVersionBlock(data, 0, uint32_t(data.size()), root) ||
      !KeyIs(root, "VS_VERSION_INFO"))
    return false;
  if (root.valueEnd - root.value >= 52 && Get32(&data[root.value]) == 0xFEEF04BD) {
    const uint8_t* f = &data[root.value];
    version.hasFixed = true;
    version.fileVersionMS = Get32(f + 8);
    version.fileVersionLS = Get32(f + 12);
    version.productVersionMS = Get32(f + 16);
    version.productVersionLS = Get32(f + 20);
  }
  std::vector<VersionBlock> parts, tables, strings;
  if (!VersionChildren(data, root, parts)) return false;
  for (const VersionBlock& part : parts) {
    if (!KeyIs(part, "StringFileInfo")) continue;
    if (!VersionChildren(data, part, tables)) return false;
    if (tables.empty()) return true;
    if (!VersionChildren(data, tables[0], strings)) return false;
    for (const VersionBlock& s : strings) {
      std::vector<uint16_t> value;
      for (uint32_t at = s.value; at + 2 <= s.valueEnd && Get16(&data[at]); at += 2) value.push_back(Get16(&data[at]));
      version.strings.emplace_back(Utf16ToUtf8(s.key.data(), s.key.size()), Utf16ToUtf8(value.data(), value.size()));
    }
    return true;
  }
  return true;
}

bool ReadExecutionLevel(const std::vector<uint8_t>& manifest, std::string& level) {
  level.clear();
  std::string text;
  if (manifest.size() >= 2 && manifest[0] == 0xFF && manifest[1] == 0xFE) {
    std::vector<uint16_t> units;
    for (size_t at = 2; at + 1 < manifest.size(); at += 2) units.push_back(Get16(&manifest[at]));
    text = Utf16ToUtf8(units.data(), units.size());
  } else {
    text.assign(manifest.begin(), manifest.end());
  }
  size_t element = text.find("requestedExecutionLevel");
  if (element == std::string::npos) return true;
  size_t close = text.find('>', element);
  if (close == std::string::npos) return false;
  const char* const SPACE = " \t\r\n";
  for (size_t at = element; (at = text.find("level", at + 1)) < close;) {
    if (!strchr(SPACE, text[at - 1]) || !text[at - 1]) continue;
    size_t equals = text.find_first_not_of(SPACE, at + 5);
    if (equals >= close || text[equals] != '=') continue;
    size_t quote = text.find_first_not_of(SPACE, equals + 1);
    if (quote >= close || (text[quote] != '"' && text[quote] != '\'')) return false;
    size_t end = text.find(text[quote], quote + 1);
    if (end >= close) return false;
    level = text.substr(quote + 1, end - quote - 1);
    return !level.empty();
  }
  return false;
}

std::string Utf16ToUtf8(const uint16_t* units, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; i++) {
    uint32_t c = units[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    else if (c >= 0xD800 && c < 0xE000)
      c = 0xFFFD;
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | c >> 6);
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | c >> 12);
      out += char(0x80 | (c >> 6 & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | c >> 18);
      out += char(0x80 | (c >> 12 & 0x3F));
      out += char(0x80 | (c >> 6 & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}
