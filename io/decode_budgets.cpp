/*
 * Holds the decode limits shared program-wide, 512 MiB each until changed.
 */
#include "io/decode_budgets.h"

TextDecodeBudgets textDecodeBudgets;
