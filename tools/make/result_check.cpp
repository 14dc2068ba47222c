#include "result_check.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "console/console.h"
#include "mapped_file.h"
#include "platform.h"
#include "platform/text.h"
#include "unzip/abort.h"
#include "unzip/context.h"
#include "zip_source.h"

namespace {

// The engine's last message, on one line.
std::string LastMessage() {
  const std::vector<ConsoleEvent> &events = ConsoleEvents();
  for (size_t i = events.size(); i-- > 0;) {
    if (events[i].kind != ConsoleEvent::MESSAGE) continue;
    std::string text = events[i].text;
    for (char &c : text)
      if (c == '\n') c = ' ';
    return text;
  }
  return "no message";
}

// The same run as brivel-extract -t, quiet.
bool EngineTest(const std::string &path, const std::string &source, const std::string &password,
                std::string &error) {
  std::string name;
  int held;
  if (!NameForEngine(path, name, held)) {
    error = "cannot read back " + path + ": " + ErrorText(errno);
    return false;
  }
  ConsoleUseStreams(nullptr, nullptr, nullptr);
  ConsoleReset();
  std::string entry;
  int code = OpenSelfExtractor(name.c_str());
  if (code == 0) {
    if (!password.empty()) SetPassword(password.c_str());
    ctx.currentFile[0] = 0;
    ctx.passOverLocked = 1;
    code = RunTest();
    ctx.passOverLocked = 0;
    entry = ctx.currentFile;
  }
  CloseSelfExtractor();
  ReleaseForEngine(held);
  if (code == 0) return true;
  if (entry.empty())
    error = "the finished self-extractor fails its own checks: " + LastMessage();
  else
    error = "entry \"" + entry + "\" of " + source + " fails the self-extractor's test: " + LastMessage();
  return false;
}

// Every local header against its central record.
bool CheckHeaders(const MappedFile &file, const std::string &path, const std::string &source, std::string &error) {
  std::vector<ZipEntryHeaders> entries;
  std::string comment;
  if (!ReadZipDirectory(ViewOf(file), path, entries, comment, error, &file)) {
    error = "the finished self-extractor does not read back: " + error;
    return false;
  }
  for (const ZipEntryHeaders &h : entries) {
    std::string fault = EntryHeaderFault(h);
    if (!fault.empty()) {
      error = "entry \"" + h.localName + "\" of " + source + ": " + fault;
      return false;
    }
  }
  return true;
}

}  // namespace

bool CheckResult(const std::string &path, const std::string &source, const std::string &password, std::string &error) {
  MappedFile file;
  if (!MapFile(path, file, error)) {
    error = "the finished self-extractor does not read back: " + error;
    return false;
  }
  bool sound = CheckHeaders(file, path, source, error);
  UnmapFile(file);
  return sound && EngineTest(path, source, password, error);
}
