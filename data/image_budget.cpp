/*
 * Adds each charge to two totals and takes refunds from one of them.
 */
#include "data/image_budget.h"

int64_t imageBytesUsed = 0;
int64_t imageBytesChargedInAll = 0;

void chargeImageBytes(int64_t bytes) {
    imageBytesUsed += bytes;
    imageBytesChargedInAll += bytes;
}

void refundImageBytes(int64_t& charge) {
    // The refund is capped at the running total, which therefore cannot go below zero.
    imageBytesUsed -= charge < imageBytesUsed ? charge : imageBytesUsed;
    charge = 0;
}
