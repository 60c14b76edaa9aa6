/* Whether this machine lets a 64-bit Linux process run 32-bit code, which is all Wine's WoW64
 * mode needs to start a 32-bit Windows program. Some kernels and hypervisors refuse it: the far
 * jump to the 32-bit user code segment then faults. A child makes the jump (the fault cannot
 * take the check down); exit code 0 when 32-bit code ran, 2 when it could not.
 *
 * The 32-bit code is `mov eax, 42; retf`: it returns through a far pointer left on a stack that
 * lies, like the code, below 4 GiB, to a 64-bit stub in the same page that restores the stack
 * and returns to C. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef __x86_64__
int main(void) { return 0; }
#else
static int RunsCode32(void)
{
    unsigned char *page = mmap(NULL, 65536, PROT_READ | PROT_WRITE | PROT_EXEC,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (page == MAP_FAILED)
        return 0;
    static const unsigned char code32[] = {0xb8, 42, 0, 0, 0, 0xcb};   /* mov eax,42; retf */
    /* 64-bit stub at +16: mov rsp, [rip+saved]; ret (saved at +64) */
    static const unsigned char back64[] = {0x48, 0x8b, 0x25, 0x29, 0, 0, 0, 0xc3};
    memcpy(page, code32, sizeof code32);
    memcpy(page + 16, back64, sizeof back64);
    uint32_t *stack = (uint32_t *)(page + 65536 - 64);
    stack[0] = (uint32_t)(uintptr_t)(page + 16);   /* EIP to return to */
    stack[1] = 0x33;                               /* the 64-bit user code segment */
    struct { uint32_t offset; uint16_t selector; } __attribute__((packed)) target = {
        (uint32_t)(uintptr_t)page, 0x23 };         /* the 32-bit user code segment */
    uint64_t *saved = (uint64_t *)(page + 64);
    uint32_t result;
    __asm__ volatile(
        "leaq 1f(%%rip), %%rax\n\t"
        "pushq %%rax\n\t"
        "movq %%rsp, (%[saved])\n\t"
        "movq %[stack], %%rsp\n\t"
        "ljmpl *(%[target])\n\t"
        "1:\n\t"
        : "=&a"(result)
        : [saved] "r"(saved), [stack] "r"(stack), [target] "r"(&target)
        : "rbx", "rcx", "rdx", "rsi", "rdi", "memory", "cc");
    return result == 42;
}

int main(void)
{
    fflush(stdout);
    pid_t child = fork();
    if (child == 0)
        _exit(RunsCode32() ? 0 : 1);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return 1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return 0;
    if (WIFSIGNALED(status))
        fprintf(stderr, "32-bit code cannot run on this machine: the far jump to it ends in signal %d\n",
                WTERMSIG(status));
    else
        fprintf(stderr, "32-bit code cannot run on this machine\n");
    return 2;
}
#endif
