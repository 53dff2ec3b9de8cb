#pragma once
// The rate a host has set on a terminal, read back from the kernel. On a pseudo-terminal the master
// side reports the settings the host made on its own side, so the simulated chip can tell at which
// rate the host's bytes were sent.

// The output rate in force on the terminal `fd` in baud, any rate the kernel accepts (also the
// ones without a B-constant); -1 when the kernel can't say.
int line_rate(int fd);
