#pragma once
// Budgets of the decoders of outside texts, in bytes of what one decode may
// make. The options file may set them (data/game_options.cpp); a decode that
// would pass its budget fails as a bad text does and logs the budget's name.
#include <cstdint>

constexpr int64_t kDefaultJsonDecodeBudget = int64_t(512) << 20;
constexpr int64_t kDefaultCsvGridBudget = int64_t(512) << 20;

struct TextDecodeBudgets {
    int64_t jsonDecode = kDefaultJsonDecodeBudget;  // containers and texts of one JSON decode
    int64_t csvGrid = kDefaultCsvGridBudget;        // the cells of one grid read from a CSV file
};
extern TextDecodeBudgets textDecodeBudgets;

// The options-file keys of the two budgets (first section).
constexpr const char* kJsonDecodeBudgetKey = "JsonDecodeBudget";
constexpr const char* kCsvGridBudgetKey = "CsvGridBudget";
