// Linked into every program of the sanitize build (BRISKO_SANITIZE=ON) only. The settings
// live in the programs rather than in ASAN_OPTIONS because the tests start brisko with an
// exact environment; the variables still override them.
//
// A finding exits with status 86, which no brisko command uses, so a test expecting a
// failure status cannot mistake a sanitizer report for the failure it expects.
// check_initialization_order/strict_init_order: no work before main is a rule of the program.
extern "C" {
const char* __asan_default_options() {
  return "exitcode=86:detect_leaks=1:check_initialization_order=1:strict_init_order=1:"
         "detect_stack_use_after_return=0:print_summary=1";
}
const char* __ubsan_default_options() { return "exitcode=86:halt_on_error=1:print_stacktrace=1"; }
const char* __lsan_default_options() { return "exitcode=86"; }
}
