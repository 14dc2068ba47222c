// The resources a Windows program carries (icon, manifest, version information), read
// from its resource tree: by brivel-extract -l to show them and by brivel-make, which
// rebuilds the stub's tree. Every offset is checked against the section that holds the
// tree, so a damaged file gives a reason, never a read outside it.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string>
#include <utility>
#include <vector>

enum {
  RT_ICON_TYPE = 3,
  RT_GROUP_ICON_TYPE = 14,
  RT_VERSION_TYPE = 16,
  RT_MANIFEST_TYPE = 24,
};

// One level's key: a number, or a name (UTF-16 units) when name is not empty.
struct ResourceKey {
  uint16_t id;
  std::vector<uint16_t> name;
};

struct PeResource {
  ResourceKey type, name;
  uint16_t language;
  uint32_t codePage;
  std::vector<uint8_t> data;
};

// Where the tree lies in the file, and what it holds.
struct PeResourceTree {
  bool present;                    // false: the file has no resource directory
  uint32_t peOffset;               // e_lfanew
  uint32_t directoryEntry;         // file offset of data directory 2 (RVA, size)
  uint32_t sectionIndex;           // the section that holds the tree
  uint32_t sectionCount;
  uint32_t sectionHeader;          // file offset of that section's header
  uint32_t virtualAddress;         // the section's, and where the tree starts (RVA)
  uint32_t rootRva;
  bool lastSection;                // the section is last both in the file and in memory
  std::vector<PeResource> items;  // in the tree's order
};

// Reads the resource tree of the PE file in bytes, or in file (only its headers and the
// tree's section are read). False with the reason when the headers or the tree are
// damaged; true with present false when there is no tree.
bool ReadPeResources(const uint8_t* bytes, size_t size, PeResourceTree& tree, std::string& error);
bool ReadPeResources(FILE* file, PeResourceTree& tree, std::string& error);

// The first resource of a type (by id) in the tree's order, as Windows takes it when
// asked for none in particular; null when there is none.
const PeResource* FirstResourceOfType(const PeResourceTree& tree, uint16_t type);
// The resource of a type with a numeric id (in any language), or null.
const PeResource* ResourceById(const PeResourceTree& tree, uint16_t type, uint16_t id);

// One image an icon group names: its size in pixels (256 for the 0 that stands for it),
// colour depth and the RT_ICON id that holds it.
struct IconGroupEntry {
  uint32_t width, height;
  uint16_t bitCount;
  uint32_t bytes;
  uint16_t id;
};
// Reads an RT_GROUP_ICON (GRPICONDIR and its 14-byte entries); false when damaged.
bool ReadIconGroup(const std::vector<uint8_t>& data, std::vector<IconGroupEntry>& entries);

// The strings of an RT_VERSION's first string table, as KEY and VALUE in UTF-8, in their
// stored order; the numbers of its fixed part when there is one. False when damaged.
struct VersionStrings {
  bool hasFixed;
  uint32_t fileVersionMS, fileVersionLS, productVersionMS, productVersionLS;
  std::vector<std::pair<std::string, std::string>> strings;
};
bool ReadVersionStrings(const std::vector<uint8_t>& data, VersionStrings& version);

// The level attribute of a manifest's requestedExecutionLevel ("asInvoker",
// "requireAdministrator", "highestAvailable"); empty when the manifest has none. False
// when the element is there but its level cannot be read.
bool ReadExecutionLevel(const std::vector<uint8_t>& manifest, std::string& level);

// UTF-16 units as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const uint16_t* units, size_t count);
