// The shared builder of name/value pair arrays: order, repeated names, the
// table an empty array still has, and appending up to the capacity asked for.
// (How such arrays look on the wire is WireFormatTest's part.)
#include <gtest/gtest.h>

#include <string>

#include "soap/PairArray.h"
#include "soap/SoapContext.h"

namespace {

class PairArrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Soap = soap_new();
    ConfigureKelvaneContext(Soap);
  }
  void TearDown() override {
    soap_destroy(Soap);
    soap_end(Soap);
    soap_free(Soap);
  }

  struct soap *Soap = nullptr;
};

TEST_F(PairArrayTest, PairsKeepTheirOrderAndRepeatedNames) {
  const MapArray *array = NewPairArray(Soap, {{"vendor", "Acme"}, {"model", ""}, {"vendor", "Acme Networks"}});
  ASSERT_NE(array, nullptr);
  ASSERT_EQ(array->__size, 3);
  ASSERT_NE(array->__ptr, nullptr);
  EXPECT_EQ(array->__ptr[0]->Key, "vendor");
  EXPECT_EQ(array->__ptr[0]->Value, "Acme");
  EXPECT_EQ(array->__ptr[1]->Key, "model");
  EXPECT_EQ(array->__ptr[1]->Value, "");
  EXPECT_EQ(array->__ptr[2]->Key, "vendor");
  EXPECT_EQ(array->__ptr[2]->Value, "Acme Networks");
}

TEST_F(PairArrayTest, EmptyArrayStillHasATable) {
  const MapArray *array = NewPairArray(Soap, {});
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->__size, 0);
  EXPECT_NE(array->__ptr, nullptr);

  const MapArray *none = NewEmptyPairArray(Soap, 0);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->__size, 0);
  EXPECT_NE(none->__ptr, nullptr);
}

TEST_F(PairArrayTest, AppendFillsAnArrayUpToItsCapacity) {
  MapArray *array = NewEmptyPairArray(Soap, 2);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->__size, 0);
  ASSERT_TRUE(AppendPair(Soap, array, "port", "80"));
  ASSERT_TRUE(AppendPair(Soap, array, "technique", "tcp"));
  ASSERT_EQ(array->__size, 2);
  EXPECT_EQ(array->__ptr[0]->Key, "port");
  EXPECT_EQ(array->__ptr[0]->Value, "80");
  EXPECT_EQ(array->__ptr[1]->Key, "technique");
  EXPECT_EQ(array->__ptr[1]->Value, "tcp");
}

TEST_F(PairArrayTest, ArraysBelongToTheirContext) {
  // Each call makes a new array with pairs of its own, all in the context.
  const MapArray *first = NewPairArray(Soap, {{"class", "printer"}});
  const MapArray *second = NewPairArray(Soap, {{"class", "printer"}});
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_NE(first->__ptr[0], second->__ptr[0]);
  EXPECT_EQ(second->__ptr[0]->Value, "printer");
}

}  // namespace
