#include "run_program.h"

#include <algorithm>

#include "case_fold.h"

bool FindRunProgram(const ZipWriter &zip, const MakeSettings &s, std::string &error) {
  std::string wanted = s.runProgram;
  std::replace(wanted.begin(), wanted.end(), '\\', '/');
  // The self-extractor knows the program's file by its name as written: ASCII letters in
  // either case, every other character as the archive spells it.
  const std::string key = CaseKeyOfName(wanted, false);
  for (const std::string &name : zip.fileNames)
    if (CaseKeyOfName(name, false) == key) return true;
  error = "the program of --run, \"" + wanted + "\", is not a file of the archive (letters beyond ASCII "
          "must be in the archive's case)";
  return false;
}
