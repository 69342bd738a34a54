/*
 * These built-ins are a thin layer between scripts and the time sources. Each reads its arguments,
 * forwards them to a TimeSource or Time function, and wraps what comes back as a reference,
 * number, boolean or array. Routines with optional arguments are registered with a count of -1 and
 * must check or pad the count before reading. Function_Time_Install hooks the registration up and
 * installs the date services with it.
 */
#include "sequence/Function_Time.h"

#include <algorithm>

#include "builtins/BuiltinResult.h"
#include "foundation/values/ArrayRef.h"
#include "sequence/TimeSource.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

namespace {

int32_t Source(RValue* args, int32_t index) { return QZGRefValidated(args, index, REFID_TIME_SOURCE, nullptr); }

void Handle(RValue& result, int32_t id) { builtins::Handle(result, REFID_TIME_SOURCE, id); }

// Getters: a number, or undefined when the operation answers its failure value -1.
void Number(RValue& result, double value) {
  if (value != -1.0) builtins::Real(result, value);
}

// A few readers read arguments whatever the count passed: those not passed read as undefined,
// so that the readers report them rather than reading past the arguments.
struct PaddedArgs {
  RValue values[3];
  // With one argument passed, the first entry is copied and the other two become undefined. A
  // fourth argument is not carried over and has to be read from args.
  PaddedArgs(int argc, RValue* args) {
    for (int i = 0; i < 3; ++i) values[i] = i < argc ? args[i] : RValue{{.v64 = 0}, 0, VALUE_UNDEFINED};
  }
};

// The optional values of create and reconfigure by argument count: arguments array, repetitions
// (1 when absent) and expiry (After when absent).
struct Optional {
  // Points into the caller's arguments, so it is valid only during the built-in's call.
  const RValue* array = nullptr;
  int64_t repetitions = 1;
  int32_t expiry = After;
};
// Each value is read only when the count covers it: five arguments give the array and leave 1
// repetition and After in place.
Optional ReadOptional(int argc, RValue* args) {
  Optional o;
  if (argc >= 5) o.array = &args[4];
  if (argc >= 6) o.repetitions = QZGI64(args, 5);
  if (argc >= 7) o.expiry = QZGI32(args, 6);
  return o;
}

void F_TimeSourceCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  // Fewer than three arguments are not read at all: the count is what is wrong.
  int32_t parent = -1, units = 0;
  double period = 0;
  // Three arguments are read although four are needed, so a bad value among them is met before the
  // count error.
  if (argc >= 3) {
    parent = Source(args, 0);
    period = QZGR(args, 1);
    units = QZGI32(args, 2);
    Handle(result, -1);
  }
  if (argc < 4 || argc > 7) {
    builtins::Real(result, -1);
    RaiseError("time_source_create: 4-7 arguments are required");
    return;
  }
  // From here argc is 4 to 7, so args[3] exists.
  const Optional o = ReadOptional(argc, args);
  Handle(result, TimeSource_Create(parent, period, units, &args[3], o.array, o.repetitions, o.expiry));
}

void F_TimeSourceDestroy(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
  PaddedArgs padded(argc, args);
  const int32_t id = Source(padded.values, 0);
  // The flag is read only once the count shows it was passed; without it the call goes to
  // TimeSource_Destroy.
  if (argc >= 2 && QZGB(args, 1))
    TimeSource_DestroyTree(id);
  else
    TimeSource_Destroy(id);
}

// With the operation as a template argument, each instantiation has the plain signature
// Function_Add takes.
template <void (*Operation)(int32_t)>
void F_IdOperation(RValue&, CInstance*, CInstance*, int, RValue* args) {
  Operation(Source(args, 0));
}

void F_TimeSourceReconfigure(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
  // These defaults never reach TimeSource_Reconfigure, because fewer than four arguments return
  // first.
  int32_t id = -1, units = 0;
  double period = 0;
  if (argc >= 3) {
    id = Source(args, 0);
    period = QZGR(args, 1);
    units = QZGI32(args, 2);
  }
  if (argc < 4 || argc > 7) {
    RaiseError("time_source_reconfigure: 4-7 arguments are required");
    return;
  }
  const Optional o = ReadOptional(argc, args);
  TimeSource_Reconfigure(id, period, units, &args[3], o.array, o.repetitions, o.expiry);
}

// T is the getter's own return type. The conversion to double is exact for int64_t counts up to
// 2^53.
template <class T, T (*Getter)(int32_t)>
void F_Getter(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Number(result, double(Getter(Source(args, 0))));
}

void F_TimeSourceGetChildren(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const std::vector<TimeSource*>* children = TimeSource_GetChildren(Source(args, 0));
  // Null leaves result unwritten, while a source without children gives an empty array.
  if (!children) return;
  ArrayRef* a = ArrayRef_New();
  result = {{.pArray = a}, 0, VALUE_ARRAY};
  const int32_t n = int32_t(children->size());
  if (n == 0) return;
  ScriptArray_Resize(a, n);
  // Children are listed as plain numeric ids, not as the references time_source_create returns.
  for (int32_t i = 0; i < n; ++i) a->m_Items[i] = {{.val = double((*children)[size_t(i)]->m_Id)}, 0, VALUE_REAL};
}

void F_TimeSourceExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const int32_t id = QZGRefValidated(args, 0, REFID_TIME_SOURCE, nullptr, false, true);
  builtins::Bool(result, TimeSource_Exists(id));
}

void F_TimeSecondsToBpm(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  builtins::Real(result, Time_SecondsToBpm(QZGR(args, 0)));
}

void F_TimeBpmToSeconds(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  builtins::Real(result, Time_BpmToSeconds(QZGR(args, 0)));
}

void F_CallLater(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  PaddedArgs padded(argc, args);
  const double period = QZGR(padded.values, 0);
  const int32_t units = QZGI32(padded.values, 1);
  // The loop flag is the fourth argument, beyond the padded three, hence the count test before
  // args is read.
  const bool loop = argc > 3 && QZGB(args, 3);
  Handle(result, -1);
  // The third argument is passed as a pointer into padded, which lasts only until this routine
  // returns.
  Handle(result, TimeSource_CallLater(period, units, &padded.values[2], loop));
}

void F_CallCancel(RValue&, CInstance*, CInstance*, int, RValue* args) { TimeSource_CancelCall(Source(args, 0)); }

}  // namespace

void RegisterFunctions_Time() {
  Function_Add("time_source_create", F_TimeSourceCreate, -1);
  Function_Add("time_source_destroy", F_TimeSourceDestroy, -1);
  Function_Add("time_source_start", F_IdOperation<TimeSource_Start>, 1);
  Function_Add("time_source_stop", F_IdOperation<TimeSource_Stop>, 1);
  Function_Add("time_source_pause", F_IdOperation<TimeSource_Pause>, 1);
  Function_Add("time_source_resume", F_IdOperation<TimeSource_Resume>, 1);
  Function_Add("time_source_reset", F_IdOperation<TimeSource_Reset>, 1);
  Function_Add("time_source_reconfigure", F_TimeSourceReconfigure, -1);
  Function_Add("time_source_get_period", F_Getter<double, TimeSource_GetPeriod>, 1);
  Function_Add("time_source_get_reps_completed", F_Getter<int64_t, TimeSource_GetRepsCompleted>, 1);
  Function_Add("time_source_get_reps_remaining", F_Getter<int64_t, TimeSource_GetRepsRemaining>, 1);
  Function_Add("time_source_get_units", F_Getter<int32_t, TimeSource_GetUnits>, 1);
  Function_Add("time_source_get_time_remaining", F_Getter<double, TimeSource_GetTimeRemaining>, 1);
  Function_Add("time_source_get_state", F_Getter<int32_t, TimeSource_GetState>, 1);
  Function_Add("time_source_get_parent", F_Getter<int32_t, TimeSource_GetParent>, 1);
  Function_Add("time_source_get_children", F_TimeSourceGetChildren, 1);
  Function_Add("time_source_exists", F_TimeSourceExists, 1);
  Function_Add("time_seconds_to_bpm", F_TimeSecondsToBpm, 1);
  Function_Add("time_bpm_to_seconds", F_TimeBpmToSeconds, 1);
  Function_Add("call_later", F_CallLater, -1);
  Function_Add("call_cancel", F_CallCancel, 1);
}

void Function_Time_Install() {
  // This only stores the routine in its slot and adds no built-ins yet, whereas the date services
  // below are installed at once.
  g_RegisterFunctions[REG_TIME] = RegisterFunctions_Time;
  Date_InstallServices();
}
