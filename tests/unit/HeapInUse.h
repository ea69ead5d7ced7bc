#pragma once

#include <cstddef>

// Bytes allocated with operator new and not yet freed, in this whole test program: the
// program's operator new and delete count them (HeapInUse.cpp).
std::size_t HeapInUse() noexcept;
