// The one way the library objects touch the engine's data memory: whole 32-bit words at addresses
// that are multiples of 4. Internal to the library objects (not installed with the public headers).
//
// Word-wise access is the library's choice, not a limit of the hardware: the engine's
// documentation makes its memory addressable by the CPU byte by byte and lets memcpy, memset and
// the random number driver reach it. The memory lies in the Device region of the memory map,
// though, where the architecture does not promise unaligned accesses; whole aligned words are what
// any memory-mapped block takes, so the library uses nothing else. The C library's memcpy and
// memset make byte, halfword and unaligned accesses, so they never see engine memory; nor does any
// other code that works on byte strings (compare_u8, rsa_getbitlen, the random number driver):
// the library moves a number between the engine and CPU memory through these functions and works
// on it where it lies. The emulated chip's runner stops on any other access to engine memory,
// which holds the library to its choice and is stricter than what the hardware promises.
//
// Offsets count bytes from SAE_RAM (the *_OFFSET names of algorithm.h) and may have any alignment;
// lengths count bytes. The word at a multiple-of-4 offset w holds the bytes w to w + 3, byte w in
// bits 0-7 (the Cortex-M4's little-endian order). Where an operation covers only part of a word it
// reads the word, changes its own bytes and writes the word back: the other bytes keep their
// values, exactly as with a byte-wise copy. CPU-side buffers may have any alignment.
//
// Every function runs while the engine is enabled and idle, as every copy of the library does.
#ifndef SAE_MEMORY_H
#define SAE_MEMORY_H

#include <string.h>

#include "TypeDefine.h"
#include "algorithm.h"

// ---- The accesses -------------------------------------------------------------------------------

// On the chip volatile word accesses, which the compiler neither splits, merges nor turns into a
// library call. The host build's engine memory is the model's plain array, checked by the model
// when a command completes; it is written and read there byte by byte, in the chip's order.
static inline U32 sae_word_read(U32 offset) {
#if defined(KELVO_SAE_HOST)
    const U8* b = SAE_RAM + offset;
    return static_cast<U32>(b[0]) | static_cast<U32>(b[1]) << 8 | static_cast<U32>(b[2]) << 16 |
           static_cast<U32>(b[3]) << 24;
#else
    return *reinterpret_cast<volatile const UINT32*>(SAE_RAM + offset);
#endif
}

static inline void sae_word_write(U32 offset, U32 value) {
#if defined(KELVO_SAE_HOST)
    U8* b = SAE_RAM + offset;
    b[0] = static_cast<U8>(value);
    b[1] = static_cast<U8>(value >> 8);
    b[2] = static_cast<U8>(value >> 16);
    b[3] = static_cast<U8>(value >> 24);
#else
    *reinterpret_cast<volatile UINT32*>(SAE_RAM + offset) = value;
#endif
}

// count whole words from src (any alignment: CPU memory takes it) to the words from offset w on.
// On the chip the loop walks a pointer, so each word costs a load, a store and the count.
static inline void sae_words_in(U32 w, const U8* src, U32 count) {
#if defined(KELVO_SAE_HOST)
    for (; count > 0; --count, w += 4u, src += 4) {
        U32 v;
        memcpy(&v, src, 4);
        sae_word_write(w, v);
    }
#else
    volatile UINT32* dst = reinterpret_cast<volatile UINT32*>(SAE_RAM + w);
    for (; count > 0; --count, src += 4) {
        U32 v;
        memcpy(&v, src, 4);
        *dst++ = v;
    }
#endif
}

// count whole words from offset w on to dst (any alignment).
static inline void sae_words_out(U8* dst, U32 w, U32 count) {
#if defined(KELVO_SAE_HOST)
    for (; count > 0; --count, w += 4u, dst += 4) {
        const U32 v = sae_word_read(w);
        memcpy(dst, &v, 4);
    }
#else
    volatile const UINT32* src = reinterpret_cast<volatile const UINT32*>(SAE_RAM + w);
    for (; count > 0; --count, dst += 4) {
        const U32 v = *src++;
        memcpy(dst, &v, 4);
    }
#endif
}

// count whole words from offset w on <- value.
static inline void sae_words_fill(U32 w, U32 value, U32 count) {
#if defined(KELVO_SAE_HOST)
    for (; count > 0; --count, w += 4u) {
        sae_word_write(w, value);
    }
#else
    volatile UINT32* dst = reinterpret_cast<volatile UINT32*>(SAE_RAM + w);
    for (; count > 0; --count) {
        *dst++ = value;
    }
#endif
}

// ---- Byte strings in and out --------------------------------------------------------------------
// The byte at offset + i comes from, or goes to, cpu[i * step]: step 1 is a copy, -1 a reversed
// copy (cpu then points at the last byte), 0 repeats one byte.

static inline U8 sae_byte_of(U32 word, U32 i) {
    return static_cast<U8>(word >> (8u * i));
}

// The four CPU bytes for engine bytes index .. index + 3, as one word.
static inline U32 sae_gather(const U8* cpu, int step, int index) {
    U32 word = 0;
    for (U32 i = 0; i < 4u; i++) {
        word |= static_cast<U32>(cpu[(index + static_cast<int>(i)) * step]) << (8u * i);
    }
    return word;
}

// The bytes of the word at w that lie in [offset, end), by read-modify-write.
static inline void sae_put_part(U32 w, U32 offset, U32 end, const U8* cpu, int step) {
    U32 word = sae_word_read(w);
    const int index = static_cast<int>(w) - static_cast<int>(offset);
    for (U32 i = 0; i < 4u; i++) {
        if (w + i >= offset && w + i < end) {
            const U32 shift = 8u * i;
            const U8 byte = cpu[(index + static_cast<int>(i)) * step];
            word = (word & ~(0xFFu << shift)) | static_cast<U32>(byte) << shift;
        }
    }
    sae_word_write(w, word);
}

// The bytes of the word at w that lie in [offset, end), to the CPU.
static inline void sae_get_part(U8* cpu, int step, U32 w, U32 offset, U32 end) {
    const U32 word = sae_word_read(w);
    const int index = static_cast<int>(w) - static_cast<int>(offset);
    for (U32 i = 0; i < 4u; i++) {
        if (w + i >= offset && w + i < end) {
            cpu[(index + static_cast<int>(i)) * step] = sae_byte_of(word, i);
        }
    }
}

// A partly covered word at each end, whole words between them.
static inline void sae_put(U32 offset, const U8* cpu, int step, U16 len) {
    const U32 end = offset + len;
    U32 w = offset & ~3u;
    if (len > 0 && (w < offset || w + 4u > end)) {
        sae_put_part(w, offset, end, cpu, step);
        w += 4u;
    }
    const U32 words = w < end ? (end - w) / 4u : 0;
    if (step == 1) {
        sae_words_in(w, cpu + (w - offset), words);
    } else if (step == 0) {
        sae_words_fill(w, cpu[0] * 0x01010101u, words);
    } else {
        for (U32 i = 0; i < words; i++) {
            const U32 at = w + 4u * i;
            sae_word_write(at, sae_gather(cpu, step, static_cast<int>(at - offset)));
        }
    }
    w += 4u * words;
    if (w < end) {
        sae_put_part(w, offset, end, cpu, step);
    }
}

static inline void sae_get(U8* cpu, int step, U32 offset, U16 len) {
    const U32 end = offset + len;
    U32 w = offset & ~3u;
    if (len > 0 && (w < offset || w + 4u > end)) {
        sae_get_part(cpu, step, w, offset, end);
        w += 4u;
    }
    const U32 words = w < end ? (end - w) / 4u : 0;
    if (step == 1) {
        sae_words_out(cpu + (w - offset), w, words);
    } else {
        for (U32 k = 0; k < words; k++) {
            const U32 at = w + 4u * k;
            const U32 word = sae_word_read(at);
            const int index = static_cast<int>(at - offset);
            for (U32 i = 0; i < 4u; i++) {
                cpu[(index + static_cast<int>(i)) * step] = sae_byte_of(word, i);
            }
        }
    }
    w += 4u * words;
    if (w < end) {
        sae_get_part(cpu, step, w, offset, end);
    }
}

// Engine bytes offset .. offset + len - 1 <- src[0 .. len - 1].
static inline void sae_copy_in(U32 offset, const U8* src, U16 len) {
    sae_put(offset, src, 1, len);
}

// dst[0 .. len - 1] <- engine bytes offset .. offset + len - 1.
static inline void sae_copy_out(U8* dst, U32 offset, U16 len) {
    sae_get(dst, 1, offset, len);
}

// Engine byte offset + i <- src[len - 1 - i]: a number in the divider's order.
static inline void sae_copy_in_reversed(U32 offset, const U8* src, U16 len) {
    if (len > 0) {
        sae_put(offset, src + len - 1, -1, len);
    }
}

// dst[len - 1 - i] <- engine byte offset + i.
static inline void sae_copy_out_reversed(U8* dst, U32 offset, U16 len) {
    if (len > 0) {
        sae_get(dst + len - 1, -1, offset, len);
    }
}

// Engine bytes offset .. offset + len - 1 <- value.
static inline void sae_fill(U32 offset, U8 value, U16 len) {
    sae_put(offset, &value, 0, len);
}

// ---- Single bytes and lengths, where the number lies --------------------------------------------

static inline U8 sae_byte(U32 offset) {
    return sae_byte_of(sae_word_read(offset & ~3u), offset & 3u);
}

static inline void sae_set_byte(U32 offset, U8 value) {
    sae_put(offset, &value, 0, 1);
}

// Significant length of the len bytes at offset (least significant byte first): len without the
// zero bytes at the top.
static inline U16 sae_significant(U32 offset, U16 len) {
    while (len > 0 && sae_byte(offset + len - 1u) == 0) {
        --len;
    }
    return len;
}

#endif // SAE_MEMORY_H
