// The extension_* built-ins: which packages the data file declares, their versions and options.
#include "extension/Extension_External.h"
#include "extension/Extension_Main.h"
#include "foundation/values/RValue.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

namespace {

// The package named by the first argument, or -1; false (after the error) for a wrong count.
bool Package(int argc, int want, const char* error, RValue* args, int32_t* package) {
  // The count is checked before any argument is read, so a call with too few values never reaches
  // args[0]. The message is passed as data to a fixed format, so a percent sign in it stays plain
  // text.
  if (argc != want) {
    RaiseError("%s", error);
    return false;
  }
  *package = Extension_FindPackageIndex(QZGS(args, 0));
  // True means only that the count was right. A name that matches no package still gives true,
  // with the index at -1.
  return true;
}

void ExtensionExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  int32_t p;
  if (!Package(argc, 1, "extension_exists() - requires one argument to be passed in", args, &p)) return;
  // The index 0 is a valid package, so the test is p >= 0. An unknown name gives index -1 and the
  // answer 0.0, while a wrong count returns earlier and leaves the result untouched.
  result = {{.val = p >= 0 ? 1.0 : 0.0}, 0, VALUE_REAL};
}

void ExtensionGetVersion(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  int32_t p;
  // An unknown name passes -1 on, which the version query treats as outside the table, so the
  // result stays as the caller preset it.
  if (Package(argc, 1, "extension_get_version() - requires one argument to be passed in", args, &p))
    Extension_GetVersion(p, &result);
}

void ExtensionGetOptions(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  int32_t p;
  if (Package(argc, 1, "extension_get_options() - requires one argument to be passed in", args, &p))
    Extension_GetOptions(p, &result);
}

void ExtensionGetOptionCount(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  int32_t p;
  if (Package(argc, 1, "extension_get_option_count() - requires one argument to be passed in", args, &p))
    Extension_GetOptionCount(p, &result);
}

void ExtensionGetOptionNames(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  int32_t p;
  if (Package(argc, 1, "extension_get_option_names() - requires one argument to be passed in", args, &p))
    Extension_GetOptionNames(p, &result);
}

void ExtensionGetOptionValue(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  int32_t p;
  // The second argument is read only once Package has confirmed that two were passed.
  if (Package(argc, 2, "extension_get_option_value() - requires two arguments to be passed in", args, &p))
    Extension_GetOptionValue(p, QZGS(args, 1), &result);
}

}  // namespace

void RegisterFunctions_ExtensionQueries() {
  // The last number repeats the count that each handler passes to Package, so the two must change
  // together.
  Function_Add("extension_exists", ExtensionExists, 1);
  Function_Add("extension_get_version", ExtensionGetVersion, 1);
  Function_Add("extension_get_options", ExtensionGetOptions, 1);
  Function_Add("extension_get_option_count", ExtensionGetOptionCount, 1);
  Function_Add("extension_get_option_names", ExtensionGetOptionNames, 1);
  Function_Add("extension_get_option_value", ExtensionGetOptionValue, 2);
}
