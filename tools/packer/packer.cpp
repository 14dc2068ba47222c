// brivel-packer: builds the resource pack at build time. It lays out the catalogue texts
// and the main dialog template as the stub unpacks them, the password dialog template on
// its own, compresses both as raw DEFLATE and writes one C++ source with the arrays. The
// build stops here when a block would not fit the room the stub gives it.
//
// usage: brivel-packer OUTPUT.cpp
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>
#include <zlib.h>
#include "resources/dialog_ids.h"
#include "resources/pack_data.h"

// Start-up copies this much of the main template out of the unpacked pack.
enum { TEMPLATE_COPY = 1024 };

// Win32 style values (the packer runs natively, without the Windows headers).
enum : uint32_t {
  WS_POPUP = 0x80000000, WS_CHILD = 0x40000000, WS_VISIBLE = 0x10000000,
  WS_CAPTION = 0x00C00000, WS_BORDER = 0x00800000, WS_SYSMENU = 0x00080000,
  WS_GROUP = 0x00020000, WS_TABSTOP = 0x00010000,
  DS_MODALFRAME = 0x80, DS_SETFONT = 0x40, DS_3DLOOK = 0x04,
  SS_LEFT = 0x00, SS_CENTER = 0x01, SS_NOPREFIX = 0x80,
  ES_LEFT = 0x00, ES_PASSWORD = 0x20, ES_AUTOHSCROLL = 0x80,
  BS_PUSHBUTTON = 0x00, BS_DEFPUSHBUTTON = 0x01, BS_AUTOCHECKBOX = 0x03,
};
enum { IDOK = 1, IDCANCEL = 2 };

// A control's window class: a predefined class by ordinal, or a class by name.
struct ControlClass {
  uint16_t ordinal;
  const char* name;
};
static const ControlClass BUTTON = {0x0080, nullptr};
static const ControlClass EDIT = {0x0081, nullptr};
static const ControlClass STATIC = {0x0082, nullptr};
static const ControlClass METER = {0, "meter"};

struct DialogHeader {
  uint32_t style;
  int16_t x, y, cx, cy;
  const char* title;
  uint16_t pointSize;
  const char* typeface;
};

struct Control {
  uint16_t id;
  ControlClass cls;
  const char* text;
  uint32_t style;
  int16_t x, y, cx, cy;
};

static const char* const Catalogue[] = {
#include "resources/catalogue.inc"
};
static_assert(sizeof Catalogue / sizeof Catalogue[0] == MESSAGE_COUNT,
              "the catalogue holds exactly 52 messages");

#include "resources/dialogs.inc"

static int failed = 0;

static void Fail(const std::string& why) {
  fprintf(stderr, "brivel-packer: error: %s\n", why.c_str());
  failed = 1;
}

// Texts are stored as they are written: 7-bit ASCII reads the same in the OEM and the
// ANSI character set, and widens to UTF-16 by zero extension.
static void CheckAscii(const char* text, const std::string& where) {
  for (const char* p = text; *p; p++)
    if ((unsigned char)*p > 0x7F) {
      Fail(where + " holds a character outside 7-bit ASCII");
      return;
    }
}

static void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back((uint8_t)v);
  b.push_back((uint8_t)(v >> 8));
}

static void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, (uint16_t)v);
  Put16(b, (uint16_t)(v >> 16));
}

static void PutWide(std::vector<uint8_t>& b, const char* text) {
  for (const char* p = text; *p; p++) Put16(b, (uint8_t)*p);
  Put16(b, 0);
}

static void Align4(std::vector<uint8_t>& b) {
  while (b.size() % 4) b.push_back(0);
}

// DLGTEMPLATE with DS_SETFONT, one DLGITEMTEMPLATE per control on a 4-byte boundary,
// and eight zero bytes after the last control.
static std::vector<uint8_t> BuildTemplate(const char* name, const DialogHeader& h,
                                          const Control* controls, size_t count) {
  std::vector<uint8_t> b;
  if (!(h.style & DS_SETFONT)) Fail(std::string(name) + " lacks DS_SETFONT");
  CheckAscii(h.title, std::string(name) + " title");
  CheckAscii(h.typeface, std::string(name) + " typeface");
  Put32(b, h.style);
  Put32(b, 0);  // extended style
  Put16(b, (uint16_t)count);
  Put16(b, (uint16_t)h.x);
  Put16(b, (uint16_t)h.y);
  Put16(b, (uint16_t)h.cx);
  Put16(b, (uint16_t)h.cy);
  Put16(b, 0);  // no menu
  Put16(b, 0);  // the default dialog class
  PutWide(b, h.title);
  Put16(b, h.pointSize);
  PutWide(b, h.typeface);
  for (size_t i = 0; i < count; i++) {
    const Control& c = controls[i];
    Align4(b);
    Put32(b, c.style);
    Put32(b, 0);  // extended style
    Put16(b, (uint16_t)c.x);
    Put16(b, (uint16_t)c.y);
    Put16(b, (uint16_t)c.cx);
    Put16(b, (uint16_t)c.cy);
    Put16(b, c.id);
    if (c.cls.name) {
      CheckAscii(c.cls.name, std::string(name) + " class name");
      PutWide(b, c.cls.name);
    } else {
      Put16(b, 0xFFFF);
      Put16(b, c.cls.ordinal);
    }
    CheckAscii(c.text, std::string(name) + " control " + std::to_string(c.id));
    PutWide(b, c.text);
    Put16(b, 0);  // no creation data
  }
  for (int i = 0; i < 8; i++) b.push_back(0);
  return b;
}

// Raw DEFLATE (no zlib or gzip framing) at the best compression.
static std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data) {
  z_stream z;
  memset(&z, 0, sizeof z);
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    Fail("zlib could not start");
    return {};
  }
  std::vector<uint8_t> out(deflateBound(&z, (uLong)data.size()));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = (uInt)data.size();
  z.next_out = out.data();
  z.avail_out = (uInt)out.size();
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) Fail("zlib could not compress");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Decodes the stream again and compares, so that a broken block never reaches the stub.
static void CheckRoundTrip(const char* name, const std::vector<uint8_t>& packed,
                           const std::vector<uint8_t>& plain) {
  z_stream z;
  memset(&z, 0, sizeof z);
  std::vector<uint8_t> out(plain.size() + 16);
  inflateInit2(&z, -15);
  z.next_in = const_cast<Bytef*>(packed.data());
  z.avail_in = (uInt)packed.size();
  z.next_out = out.data();
  z.avail_out = (uInt)out.size();
  int result = inflate(&z, Z_FINISH);
  if (result != Z_STREAM_END || z.total_out != plain.size() || z.avail_in != 0 ||
      memcmp(out.data(), plain.data(), plain.size()) != 0)
    Fail(std::string(name) + " does not decode back to its contents");
  inflateEnd(&z);
}

static void WriteArray(FILE* f, const char* name, const std::vector<uint8_t>& data) {
  fprintf(f, "extern const uint8_t %s[%zu];\nconst uint8_t %s[%zu] = {", name, data.size(),
          name, data.size());
  for (size_t i = 0; i < data.size(); i++)
    fprintf(f, "%s0x%02x,", i % 16 ? " " : "\n  ", data[i]);
  fprintf(f, "\n};\n");
}

static void WriteLength(FILE* f, const char* name, size_t value) {
  fprintf(f, "extern const uint32_t %s;\nconst uint32_t %s = %zu;\n", name, name, value);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: brivel-packer OUTPUT.cpp\n");
    return 2;
  }

  // The text part: every message NUL-terminated, back to back; entry 52 is where the main
  // template starts, which is also the text part's length.
  std::vector<uint8_t> pack;
  uint32_t offsets[MESSAGE_COUNT + 1];
  for (int i = 0; i < MESSAGE_COUNT; i++) {
    CheckAscii(Catalogue[i], "message " + std::to_string(i));
    offsets[i] = (uint32_t)pack.size();
    pack.insert(pack.end(), Catalogue[i], Catalogue[i] + strlen(Catalogue[i]) + 1);
  }
  offsets[MESSAGE_COUNT] = (uint32_t)pack.size();
  size_t textLength = pack.size();

  std::vector<uint8_t> mainTemplate = BuildTemplate(
      "main dialog template", MainDialogHeader, MainControls, sizeof MainControls / sizeof MainControls[0]);
  std::vector<uint8_t> passwordTemplate =
      BuildTemplate("password dialog template", PasswordDialogHeader, PasswordControls,
                    sizeof PasswordControls / sizeof PasswordControls[0]);
  pack.insert(pack.end(), mainTemplate.begin(), mainTemplate.end());

  if (pack.size() > PACK_ROOM)
    Fail("the resource pack unpacks to " + std::to_string(pack.size()) + " bytes; at most " +
         std::to_string((int)PACK_ROOM) + " fit in the stub's block");
  if (mainTemplate.size() > TEMPLATE_COPY)
    Fail("the main dialog template is " + std::to_string(mainTemplate.size()) +
         " bytes; start-up copies only " + std::to_string((int)TEMPLATE_COPY));
  if (textLength + TEMPLATE_COPY > PACK_ROOM)
    Fail("the texts take " + std::to_string(textLength) + " bytes; start-up copies " +
         std::to_string((int)TEMPLATE_COPY) + " bytes from the main template's start, so at most " +
         std::to_string(PACK_ROOM - TEMPLATE_COPY) + " fit");
  if (passwordTemplate.size() > PASSWORD_TEMPLATE_ROOM)
    Fail("the password dialog template is " + std::to_string(passwordTemplate.size()) +
         " bytes; its buffer holds " + std::to_string((int)PASSWORD_TEMPLATE_ROOM));

  std::vector<uint8_t> packedPack = Deflate(pack);
  std::vector<uint8_t> packedPassword = Deflate(passwordTemplate);
  CheckRoundTrip("the resource pack", packedPack, pack);
  CheckRoundTrip("the password dialog template", packedPassword, passwordTemplate);
  if (failed) return 1;

  std::string temporary = std::string(argv[1]) + ".tmp";
  FILE* f = fopen(temporary.c_str(), "w");
  if (!f) {
    Fail("cannot create " + temporary);
    return 1;
  }
  fprintf(f,
          "// Generated by brivel-packer from src/resources/catalogue.inc and dialogs.inc.\n"
          "// Do not edit: change those and rebuild.\n"
          "#include <stdint.h>\n\n");
  fprintf(f, "// Offsets of messages 0 to 51 in the unpacked pack; 52: the main template.\n");
  fprintf(f, "extern const uint16_t ResourceOffsets[%d];\nconst uint16_t ResourceOffsets[%d] = {",
          MESSAGE_COUNT + 1, MESSAGE_COUNT + 1);
  for (int i = 0; i <= MESSAGE_COUNT; i++)
    fprintf(f, "%s%u,", i % 8 ? " " : "\n  ", offsets[i]);
  fprintf(f, "\n};\n\n");
  fprintf(f, "// The texts and the main dialog template, raw DEFLATE.\n");
  WriteArray(f, "ResourcePack", packedPack);
  WriteLength(f, "ResourcePackLength", packedPack.size());
  WriteLength(f, "ResourcePackUnpackedLength", pack.size());
  fprintf(f, "\n// The password dialog template, raw DEFLATE.\n");
  WriteArray(f, "PasswordTemplate", packedPassword);
  WriteLength(f, "PasswordTemplateLength", packedPassword.size());
  WriteLength(f, "PasswordTemplateUnpackedLength", passwordTemplate.size());
  if (fclose(f) != 0 || rename(temporary.c_str(), argv[1]) != 0) {
    Fail("cannot write " + std::string(argv[1]));
    return 1;
  }
  printf("resource pack: %zu bytes of texts + %zu bytes of main template = %zu bytes, "
         "compressed to %zu; password template: %zu bytes, compressed to %zu\n",
         textLength, mainTemplate.size(), pack.size(), packedPack.size(),
         passwordTemplate.size(), packedPassword.size());
  return 0;
}
