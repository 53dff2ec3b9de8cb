#pragma once
// kelvo-flash products: the products of the database with the next serial number of each, and
// `products add NAME --serial-start N`, the one place besides a stamping run's --serial-start
// where a product's series begins. A product that exists is not created again.

#include "cli/command_arguments.h"
#include "cli/command_line.h"
#include "cli/reporter.h"

// products add NAME: the name checked as every name the database keeps.
CommandArguments parse_product_add_arguments(const CommandWords& given);

// Returns the exit code: 0; exit_code::DATABASE when the database can't be read or the product
// exists already.
int run_products_command(const CommandLine& cl, Console& console, Reporter& reporter);
