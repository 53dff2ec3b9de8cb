// The chip's random number driver, as the library calls it. The driver is part of the platform,
// not of the library: firmware links the chip's own, tests and host users link alg/host's.
//
// - rng_init is called by rsa_init only, always as rng_init(15, 255); its result is ignored.
// - rng_get_rand fills exactly count bytes at buf with random bytes and has finished when it
//   returns. The count is in bytes. buf may lie in engine data memory; the driver touches no other
//   engine register or memory. Its result is ignored: a draw always succeeds.
#ifndef RNG_H
#define RNG_H

#include "TypeDefine.h"

#ifdef __cplusplus
extern "C" {
#endif

U8 rng_init(U8 mode, U8 rate);
U8 rng_get_rand(U8* buf, U16 count);

#ifdef __cplusplus
}
#endif

#endif // RNG_H
