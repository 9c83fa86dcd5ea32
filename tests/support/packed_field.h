// Reading fields of packed records in tests. A field of a packed record may sit at a misaligned
// address, and binding a reference to it is undefined behaviour; gtest's EXPECT_EQ, container
// inserts and std::tuple constructors all take their arguments by reference. `field` hands the
// value over as a copy: EXPECT_EQ(field(rec.code), 0).
#pragma once

namespace vorn::test {

template <class T>
constexpr T field(T v) {
  return v;
}

}  // namespace vorn::test
