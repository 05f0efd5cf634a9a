#pragma once

// Marks a kernel loop for a second build for processors with AVX2 and fused
// multiply-adds (x86-64-v3), chosen when the library loads: recursions are
// chains of multiply-adds, which fused ones shorten, and vectors double in
// width. The resolver of target clones runs before a sanitizer's runtime is
// ready, so sanitizer builds keep the default version.
#if defined(__x86_64__) && ! defined(__clang__) && ! defined(__SANITIZE_THREAD__) && ! defined(__SANITIZE_ADDRESS__)
#define VESK_KERNEL_CLONES __attribute__ ((target_clones ("arch=x86-64-v3", "default")))
// A kernel whose two builds differ in their code, not only in their flags,
// is written twice, each version marked with one of these.
#define VESK_KERNEL_VERSIONS 1
#define VESK_KERNEL_DEFAULT_VERSION __attribute__ ((target ("default")))
#define VESK_KERNEL_WIDE_VERSION __attribute__ ((target ("arch=x86-64-v3")))
#else
#define VESK_KERNEL_CLONES
#endif

// The same with products never fused into additions, so the vector code
// rounds exactly as the plain loop it replaces, on every machine.
#if defined(__x86_64__) && ! defined(__clang__) && ! defined(__SANITIZE_THREAD__) && ! defined(__SANITIZE_ADDRESS__)
#define VESK_KERNEL_CLONES_UNFUSED __attribute__ ((target_clones ("arch=x86-64-v3", "default"), optimize ("fp-contract=off")))
#elif defined(__GNUC__) && ! defined(__clang__)
#define VESK_KERNEL_CLONES_UNFUSED __attribute__ ((optimize ("fp-contract=off")))
#else
#define VESK_KERNEL_CLONES_UNFUSED
#endif
