// SPDX-License-Identifier: Apache-2.0
// The file dialogs' filter: our "Description|*.ext||" pairs in the form the common file
// dialogs read, each description and pattern ended by a NUL and the list by one more.
#pragma once

#include <string>

namespace glyphon {

std::wstring CommonDialogFilter(const std::string& filter);

}  // namespace glyphon
