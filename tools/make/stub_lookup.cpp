// Where brivel-make finds the stub when --stub does not name one.
#include "stub_lookup.h"

#include "platform.h"

const StubPlace STUB_X86 = {"brivel-sfx.exe", "BRIVEL_STUB", "win32"};
const StubPlace STUB_X64 = {"brivel-sfx64.exe", "BRIVEL_STUB64", "win64"};

static bool IsFile(const std::string &path) {
  PathFacts facts;
  return ReadFacts(path, facts) && facts.isFile;
}

// The stub named on the command line, else the one its environment variable names, else
// one beside this program, where a build tree puts it (BUILD/win32 or BUILD/win64, with
// brivel-make in BUILD or BUILD/tools/make), or where an installation puts it
// (PREFIX/share/brivel, with brivel-make in PREFIX/bin).
bool FindStub(std::string &stub, const StubPlace &place, std::string &error) {
  if (!stub.empty()) return true;
  std::string fromEnvironment = EnvironmentText(place.variable);
  if (!fromEnvironment.empty()) {
    stub = fromEnvironment;
    return true;
  }
  const std::string folder = place.folder;
  std::string dir = ProgramFolder();
  if (!dir.empty()) {
    for (const std::string &relative :
         {std::string(), "../" + folder + "/", "../../" + folder + "/", std::string("../share/brivel/")}) {
      std::string candidate = dir + relative + place.name;
      if (IsFile(candidate)) {
        stub = candidate;
        return true;
      }
    }
  }
  error = std::string("no stub found: give --stub FILE or set ") + place.variable + " (looked for " + place.name +
          " beside brivel-make, in ../" + folder + ", ../../" + folder + " and ../share/brivel)";
  return false;
}
