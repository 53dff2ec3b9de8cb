// A small Cortex-M4 program for the command line's end-to-end tests: its code at the flash start
// and a table further up, with a gap between them, so every format carries two separate runs.
__attribute__((used, section(".far_table"))) const unsigned int far_table[1500] = {
    0x11111111, 0x22222222, 0x33333333, 0xDEADBEEF, [777] = 0x0BADC0DE, [1499] = 0xCAFEF00D};

__attribute__((used)) int reset_handler(void) {
    unsigned int sum = 0;
    for (int i = 0; i < 1500; ++i)
        sum += far_table[i] * (unsigned)i;
    return (int)sum;
}
