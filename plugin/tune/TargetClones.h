#pragma once

// VESK_TUNE_CLONES before a function makes an AVX2-and-FMA version beside the
// plain one, picked at load time. The clones' resolver runs while the library
// is relocated, before a sanitizer's runtime is ready for instrumented code,
// so sanitizer builds keep the one default version.
#if defined(__x86_64__) && ! defined(__clang__) && ! defined(__SANITIZE_THREAD__) && ! defined(__SANITIZE_ADDRESS__)
#define VESK_TUNE_CLONES __attribute__ ((target_clones ("arch=x86-64-v3", "default")))
#else
#define VESK_TUNE_CLONES
#endif

// The same with products never fused into additions, so the vector code
// rounds exactly as the plain loop it replaces, on every machine.
#if defined(__x86_64__) && ! defined(__clang__) && ! defined(__SANITIZE_THREAD__) && ! defined(__SANITIZE_ADDRESS__)
#define VESK_TUNE_CLONES_UNFUSED __attribute__ ((target_clones ("arch=x86-64-v3", "default"), optimize ("fp-contract=off")))
#elif defined(__GNUC__) && ! defined(__clang__)
#define VESK_TUNE_CLONES_UNFUSED __attribute__ ((optimize ("fp-contract=off")))
#else
#define VESK_TUNE_CLONES_UNFUSED
#endif
