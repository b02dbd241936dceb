#pragma once
// The purchase built-ins (net/purchases.h holds the store machinery).

// Registers the purchase family.
void registerPurchaseBuiltins();
