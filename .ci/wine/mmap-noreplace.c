/*
 * Preloaded into 32-bit x86 Linux programs that run under qemu-i386 7.x, which
 * takes MAP_FIXED_NOREPLACE for a plain address hint: asked for a range that is
 * taken, it maps the memory somewhere else and reports success. Wine's loader
 * reserves the address space with that flag and keeps a mapping it did not ask
 * for when it lies high, so each misplaced answer costs more mapping attempts
 * and the start of every wine process takes minutes. Here the flag means what
 * the kernel makes it mean: the range asked for, or EEXIST.
 *
 * Freestanding, so that it builds with the host compiler's -m32 alone, without
 * a 32-bit C library to link against: the system calls are made directly.
 */
#define QARNEVOL_MAP_FIXED 0x10
#define QARNEVOL_MAP_FIXED_NOREPLACE 0x100000
#define QARNEVOL_EEXIST 17
#define QARNEVOL_EINVAL 22
#define QARNEVOL_PAGE_MASK 0xfffu

typedef unsigned int qsize;

extern int *__errno_location(void); /* the C library's, bound at load time */

long qarnevol_sys_mmap2(void *addr, qsize len, int prot, int flags, int fd, long pgoff);
long qarnevol_sys_munmap(void *addr, qsize len);

/* int $0x80 takes six arguments in ebx, ecx, edx, esi, edi and ebp, which
 * inline assembly cannot all claim in position-independent code. */
__asm__(".text\n"
        ".globl qarnevol_sys_mmap2\n"
        ".hidden qarnevol_sys_mmap2\n"
        ".type qarnevol_sys_mmap2,@function\n"
        "qarnevol_sys_mmap2:\n"
        "  pushl %ebp\n  pushl %ebx\n  pushl %esi\n  pushl %edi\n"
        "  movl 20(%esp), %ebx\n  movl 24(%esp), %ecx\n  movl 28(%esp), %edx\n"
        "  movl 32(%esp), %esi\n  movl 36(%esp), %edi\n  movl 40(%esp), %ebp\n"
        "  movl $192, %eax\n" /* mmap2 */
        "  int $0x80\n"
        "  popl %edi\n  popl %esi\n  popl %ebx\n  popl %ebp\n"
        "  ret\n"
        ".globl qarnevol_sys_munmap\n"
        ".hidden qarnevol_sys_munmap\n"
        ".type qarnevol_sys_munmap,@function\n"
        "qarnevol_sys_munmap:\n"
        "  pushl %ebx\n"
        "  movl 8(%esp), %ebx\n  movl 12(%esp), %ecx\n"
        "  movl $91, %eax\n" /* munmap */
        "  int $0x80\n"
        "  popl %ebx\n"
        "  ret\n");

static void *fail(int error) {
    *__errno_location() = error;
    return (void *)-1;
}

static void *map(void *addr, qsize len, int prot, int flags, int fd, unsigned long long off) {
    if (off & QARNEVOL_PAGE_MASK) return fail(QARNEVOL_EINVAL);
    const int exact = (flags & QARNEVOL_MAP_FIXED_NOREPLACE) && !(flags & QARNEVOL_MAP_FIXED);
    const long r = qarnevol_sys_mmap2(addr, len, prot, flags & ~QARNEVOL_MAP_FIXED_NOREPLACE, fd,
                                      (long)(off >> 12));
    if ((unsigned long)r > 0xfffff000ul) return fail((int)-r); /* -errno */
    if (exact && (void *)r != addr) {
        qarnevol_sys_munmap((void *)r, len);
        return fail(QARNEVOL_EEXIST);
    }
    return (void *)r;
}

void *mmap(void *addr, qsize len, int prot, int flags, int fd, long off) {
    return map(addr, len, prot, flags, fd, (unsigned long long)(unsigned long)off);
}

void *mmap64(void *addr, qsize len, int prot, int flags, int fd, long long off) {
    return map(addr, len, prot, flags, fd, (unsigned long long)off);
}
