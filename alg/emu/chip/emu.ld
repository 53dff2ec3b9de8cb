/* Linker script of the emulated KX3310 image: the library objects, newlib's memcpy/memset and the
 * platform in flash. The library keeps nothing in RAM, so the image has no RAM sections at all and
 * needs no start-up code; the runner owns SRAM (emu_memory_map.h). */
MEMORY
{
    FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 256K
    SRAM (rw)  : ORIGIN = 0x20000000, LENGTH = 128K
}

ENTRY(emu_return_trap)

SECTIONS
{
    .text :
    {
        KEEP(*(.text.emu_return_trap))
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > FLASH

    .ARM.exidx : { *(.ARM.exidx .ARM.exidx.*) } > FLASH

    .data : { *(.data .data.*) } > SRAM AT > FLASH
    .bss (NOLOAD) : { *(.bss .bss.* COMMON) } > SRAM

    ASSERT(SIZEOF(.data) == 0, "the image has initialised RAM data, which nothing would copy in")
    ASSERT(SIZEOF(.bss) == 0, "the image has zero-initialised RAM data, which nothing would clear")
}
