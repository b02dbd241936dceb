#pragma once
// The zip row of the file family: file_zip_unzip over the zip extraction.
#include "vm/builtin_registry.h"

// (zip file name, target folder): the archive's entry count, or 0.
void fileZipUnzip(Call& call);
// Fills the file family's zip hook.
void installZipBuiltins();
