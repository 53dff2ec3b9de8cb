// Fixed-width integer names of the chip library. Both spellings name the same types; the library
// code uses the short ones, the register block the long ones.
#ifndef TYPEDEFINE_H
#define TYPEDEFINE_H

#include <stdint.h>

typedef uint8_t U8;
typedef uint16_t U16;
typedef uint32_t U32;
typedef int8_t S8;
typedef int16_t S16;

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;

#endif // TYPEDEFINE_H
