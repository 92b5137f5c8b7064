/* The taint check's markers, loaded by tests/taint/driver.py through ctypes (built by
 * scripts/taint-check.sh with `cc -shared -fPIC`). Under valgrind's memcheck, secret() makes bytes
 * undefined, so every branch and memory address that depends on them is reported, and public()
 * makes them defined again (a result handed back to the caller). note() writes a line into
 * valgrind's own log, between the errors, so each error can be put down to the operation that was
 * running; errors() is memcheck's count of the errors found so far; quiet(1) stops memcheck from
 * reporting errors of this thread (a set-up that is not the operation under test), quiet(0)
 * starts it again. Outside valgrind they all do nothing (errors() gives 0). */
#include <stddef.h>
#include <valgrind/memcheck.h>

void secret(void *p, size_t n) { VALGRIND_MAKE_MEM_UNDEFINED(p, n); }
void public(void *p, size_t n) { VALGRIND_MAKE_MEM_DEFINED(p, n); }
void note(const char *line) { VALGRIND_PRINTF("%s\n", line); }
unsigned errors(void) { return VALGRIND_COUNT_ERRORS; }
void quiet(int on) {
  if (on)
    VALGRIND_DISABLE_ERROR_REPORTING;
  else
    VALGRIND_ENABLE_ERROR_REPORTING;
}
