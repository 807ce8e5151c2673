// SPDX-License-Identifier: Apache-2.0
// The file dialogs' filters in Qt's form.
#pragma once

#include <string>

namespace glyphon {

// The file dialog filter of a "Description|pattern|...|" text in Qt's "Description (pattern)"
// form, one filter per line pair, separated by ";;".
std::string QtFileFilter(const std::string& filter);

}  // namespace glyphon
