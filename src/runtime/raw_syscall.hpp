#pragma once
// System calls without libc, for code that runs in a child sharing the parent's memory before
// its exec: libc's errno and locks there are another thread's.

#if defined(__x86_64__) || defined(__aarch64__)
#else
#error "raw_syscall.hpp: no direct system call for this architecture"
#endif

// No sanitizer hook may run in such a child: it would touch the parent's sanitizer state.
#define TESSELLON_NO_SANITIZE __attribute__((no_sanitize("address", "thread", "undefined")))

namespace tessellon::process::raw {

// A system call: the result, or minus the errno.
TESSELLON_NO_SANITIZE inline long sys(long n, long a = 0, long b = 0, long c = 0, long d = 0) {
#if defined(__x86_64__)
  long ret;
  register long r10 asm("r10") = d;
  asm volatile("syscall"
               : "=a"(ret)
               : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10)
               : "rcx", "r11", "memory");
  return ret;
#else
  register long x8 asm("x8") = n;
  register long x0 asm("x0") = a;
  register long x1 asm("x1") = b;
  register long x2 asm("x2") = c;
  register long x3 asm("x3") = d;
  asm volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3) : "memory");
  return x0;
#endif
}

}  // namespace tessellon::process::raw
