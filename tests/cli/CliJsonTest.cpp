// The text of --json: the layout, escaping and number forms that scripts
// reading the CLI's output have always had.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "cli/Console.h"

namespace tsn::cli {
namespace {

TEST(CliJson, LayoutKeyOrderAndNumbers) {
    Json j;
    j["zeta"] = 1;
    j["alpha"] = Json::array({true, nullptr, "x", Json::array(), Json::object()});
    Json inner;
    inner["min"] = std::numeric_limits<int64_t>::min();
    inner["max"] = std::numeric_limits<uint64_t>::max();
    inner["byte"] = uint8_t(200);
    inner["tenths"] = 12.3;
    inner["whole"] = 100.0;
    inner["zero"] = 0.0;
    j["inner"] = inner;
    EXPECT_EQ(JsonLine(j),
              "{\"zeta\": 1, \"alpha\": [true, null, \"x\", [], {}], \"inner\": {\"min\": -9223372036854775808, "
              "\"max\": 18446744073709551615, \"byte\": 200, \"tenths\": 12.3, \"whole\": 100.0, \"zero\": 0.0}}\n");
}

TEST(CliJson, StringsKeepTheirBytes) {
    struct Case {
        std::string text, json;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
        {"\n\r\t", "\"\\n\\r\\t\""},
        // Backspace and form feed as \u escapes, as every control character.
        {"\b\f\x01\x1f", "\"\\u0008\\u000c\\u0001\\u001f\""},
        {"\x7f", "\"\x7f\""},
        {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
        // Not UTF-8 (a drive's model, a file name): the bytes as they came.
        {"\xff\xfe\x80 end", "\"\xff\xfe\x80 end\""},
        {std::string("nul\0byte", 8), "\"nul\\u0000byte\""},
    };
    for (const Case& c : cases) {
        Json j;
        j[c.text] = c.text;
        EXPECT_EQ(JsonText(j), "{" + c.json + ": " + c.json + "}");
    }
}

TEST(CliJson, FixedNumbersKeepTheirDecimals) {
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    const Case cases[] = {
        {1.5, 3, "1.500"}, {0.0, 3, "0.000"}, {17619946.4, 0, "17619946"}, {2.5, 0, "2"}, {1e20, 0, "100000000000000000000"},
    };
    for (const Case& c : cases) {
        Json j;
        j["n"] = FixedNumber(c.value, c.decimals);
        EXPECT_EQ(JsonText(j), std::string("{\"n\": ") + c.text + "}");
    }
}

}  // namespace
}  // namespace tsn::cli
