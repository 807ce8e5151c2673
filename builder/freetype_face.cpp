// SPDX-License-Identifier: Apache-2.0
#include "builder/freetype_face.h"

#include FT_MODULE_H

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace glyphon {
namespace {

// ---- memory with a budget ------------------------------------------------------------------

// Each block carries its size in front, so that a free can give it back to the budget.
constexpr size_t kBlockHeader = alignof(std::max_align_t);

// The budget counts the bytes asked for, not the header in front of them. Since used never passes
// kMemoryBudget, the subtraction cannot wrap, whereas adding size to used first could. A null
// return is how FreeType learns that memory is out.
void* BudgetAlloc(FT_Memory memory, long size) {
    auto* budget = static_cast<FreeTypeFace::Budget*>(memory->user);
    if (size <= 0 || static_cast<size_t>(size) > FreeTypeFace::kMemoryBudget - budget->used) {
        return nullptr;
    }
    auto* block =
        static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size) + kBlockHeader));
    if (block == nullptr) {
        return nullptr;
    }
    const size_t bytes = static_cast<size_t>(size);
    std::memcpy(block, &bytes, sizeof bytes);
    budget->used += bytes;
    // The header is one maximum alignment long, so the address handed out is aligned as strictly
    // as malloc's own.
    return block + kBlockHeader;
}

void BudgetFree(FT_Memory memory, void* user) {
    if (user == nullptr) {
        return;
    }
    auto* block = static_cast<unsigned char*>(user) - kBlockHeader;
    size_t bytes = 0;
    std::memcpy(&bytes, block, sizeof bytes);
    static_cast<FreeTypeFace::Budget*>(memory->user)->used -= bytes;
    std::free(block);
}

// The old size comes from the block's header, not from FreeType's argument. On failure the old
// block, its header and the budget stay untouched, because FreeType still owns that block.
void* BudgetRealloc(FT_Memory memory, long /*currentSize*/, long newSize, void* user) {
    if (user == nullptr) {
        return BudgetAlloc(memory, newSize);
    }
    auto* budget = static_cast<FreeTypeFace::Budget*>(memory->user);
    auto* block = static_cast<unsigned char*>(user) - kBlockHeader;
    size_t oldBytes = 0;
    std::memcpy(&oldBytes, block, sizeof oldBytes);
    // The old block's bytes count as free here: with 60 MiB used, a 10 MiB block may grow to 64 -
    // (60 - 10) = 14 MiB.
    if (newSize <= 0 ||
        static_cast<size_t>(newSize) > FreeTypeFace::kMemoryBudget - (budget->used - oldBytes)) {
        return nullptr;
    }
    auto* grown = static_cast<unsigned char*>(
        std::realloc(block, static_cast<size_t>(newSize) + kBlockHeader));
    if (grown == nullptr) {
        return nullptr;
    }
    const size_t newBytes = static_cast<size_t>(newSize);
    std::memcpy(grown, &newBytes, sizeof newBytes);
    budget->used = budget->used - oldBytes + newBytes;
    return grown + kBlockHeader;
}

// ---- a FreeType library and face over a FontSource -----------------------------------------

unsigned long ReadStream(FT_Stream stream, unsigned long offset, unsigned char* buffer,
                         unsigned long count) {
    const auto* source = static_cast<const FontSource*>(stream->descriptor.pointer);
    const auto size = static_cast<unsigned long>(source->Size());
    // FreeType seeks by asking for zero bytes, and then the result is an error flag rather than a
    // count. A seek to the very end is allowed.
    if (count == 0) {
        return offset <= size ? 0 : 1;  // a seek: 0 means it worked
    }
    if (offset >= size) {
        return 0;
    }
    // A request over the end is shortened: 20 bytes at offset 90 of 100 become 10. The check above
    // keeps the subtraction from wrapping.
    const unsigned long wanted = std::min(count, size - offset);
    return source->Read(static_cast<int64_t>(offset), buffer, wanted) ? wanted : 0;
}

}  // namespace

FreeTypeFace::FreeTypeFace(const FontSource& source) : source_(source) {
    memory_.user = &budget_;
    memory_.alloc = BudgetAlloc;
    memory_.free = BudgetFree;
    memory_.realloc = BudgetRealloc;
    error_ = FT_New_Library(&memory_, &library_);
    if (error_ != 0) {
        library_ = nullptr;
        return;
    }
    // FT_New_Library registers no modules, so without this no font driver could open the face.
    FT_Add_Default_Modules(library_);
    stream_.base = nullptr;
    stream_.size = static_cast<unsigned long>(source.Size());
    stream_.pos = 0;
    // The stream points at the member copy, so the caller's FontSource object may go away after
    // construction.
    stream_.descriptor.pointer = const_cast<FontSource*>(&source_);
    stream_.read = ReadStream;
    stream_.close = nullptr;
    FT_Open_Args args{};
    args.flags = FT_OPEN_STREAM;
    args.stream = &stream_;
    error_ = FT_Open_Face(library_, &args, 0, &face_);
    if (error_ != 0) {
        face_ = nullptr;
    }
}

// The face goes before its library. Both are freed through memory_ and budget_, which outlive this
// body.
FreeTypeFace::~FreeTypeFace() {
    if (face_ != nullptr) {
        FT_Done_Face(face_);
    }
    if (library_ != nullptr) {
        FT_Done_Library(library_);
    }
}

}  // namespace glyphon
