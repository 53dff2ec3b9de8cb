// Address parsing and the building of the download list from the six rows.

#include "download_list.h"
#include "input_error.h"

#include <gtest/gtest.h>

namespace {

// Calls parse_flash_address and build_download_list directly, with no window involved. The cases
// sit in tables, and SCOPED_TRACE puts the case's text or name into a failure report. Accepted
// input is compared by value, while refused input has to raise InputError, whose text is checked
// too. rows_with turns row numbers as the user counts them into the DownloadRows that the list is
// built from.
TEST(DownloadList, AddressTexts) {
    struct Case {
        const char* text;
        // Signed and 64 bits wide, so that -1 stays apart from every 32-bit address: 0xFFFFFFFF is
        // held as 4294967295, not as -1.
        qint64 expected; // -1: refused
    };
    const Case cases[] = {
        {"8000000", 0x08000000},
        {"0x8000000", 0x08000000},
        {"  0X08000000  ", 0x08000000},
        {"0x0800abcD", 0x0800ABCD},
        {"\t0x10\n", 0x10},
        {"0", 0},
        {"FFFFFFFF", 0xFFFFFFFF},
        {"0x00000000FFFFFFFF", 0xFFFFFFFF}, // leading zeros do not widen it
        {"0x100000000", -1},                // beyond 32 bits: refused before the chip is contacted
        {"123456789abcdef01234", -1},       // beyond 64 bits
        {"xyz", -1},
        {"0x", -1},
        {"0x 10", -1},
        {"08 00", -1},
        {"-10", -1},
        {"+10", -1},
        {"0x0x10", -1},
        {"   ", -1},
        {"10h", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromLatin1(c.text);
        if (c.expected >= 0) {
            EXPECT_EQ(parse_flash_address(text), static_cast<quint32>(c.expected));
            continue;
        }
        // ADD_FAILURE records an accepted text without leaving the test, so the remaining cases
        // still run.
        try {
            parse_flash_address(text);
            ADD_FAILURE() << "accepted";
        } catch (const InputError& e) {
            // The search uses the text as given, untrimmed: for the blank case the message must
            // hold all three spaces.
            EXPECT_TRUE(e.text().contains(text)) << e.what(); // the message names the text
        }
    }
}

// Rows are numbered from 1, so {3, row} lands in rows[2]; n must be 1 to 6. Row 1 starts with the
// fixed address text, but a given row replaces the whole element, address included. Cases that set
// row 1 therefore repeat first_row_address_text().
DownloadRows rows_with(std::initializer_list<std::pair<int, DownloadRow>> set) {
    DownloadRows rows;
    rows[0].address = first_row_address_text();
    for (const auto& [n, row] : set)
        rows[static_cast<std::size_t>(n - 1)] = row;
    return rows;
}

// The optional fourth value of a row says that its file carries its own addresses; such a row may
// leave the address empty and yields address 0. Address texts are read as hexadecimal with or
// without 0x, so "10" gives 0x10.
TEST(DownloadList, RowsBecomeEntriesInRowOrder) {
    const QString a = QStringLiteral("a.bin"), b = QStringLiteral("b.bin"),
                  c = QStringLiteral("c.bin");
    struct Case {
        const char* name;
        DownloadRows rows;
        QVector<std::pair<quint32, QString>> expected;
    };
    const Case cases[] = {
        {"nothing checked", rows_with({{2, {false, a, QStringLiteral("0x100")}}}), {}},
        {"only row 1", rows_with({{1, {true, a, first_row_address_text()}}}), {{0x08000000, a}}},
        {"checked but left wholly empty is left out",
         rows_with({{3, {true, QString(), QString()}}, {4, {true, c, QStringLiteral("2")}}}),
         {{2, c}}},
        {"row 1 checked without file is left out: its address is the layout's",
         rows_with({{1, {true, QString(), first_row_address_text()}},
                    {2, {true, a, QStringLiteral("0x100")}}}),
         {{0x100, a}}},
        {"row order wins over address order",
         rows_with({{2, {true, a, QStringLiteral("0x08008000")}},
                    {3, {true, b, QStringLiteral("0x08004000")}}}),
         {{0x08008000, a}, {0x08004000, b}}},
        {"a file carrying its own addresses needs no address text",
         rows_with({{3, {true, c, QString(), true}}}),
         {{0, c}}},
        {"file text used unchanged",
         rows_with({{6, {true, QStringLiteral(" x.bin "), QStringLiteral("10")}}}),
         {{0x10, QStringLiteral(" x.bin ")}}},
        {"all six",
         rows_with({{1, {true, a, first_row_address_text()}},
                    {2, {true, a, QStringLiteral("2")}},
                    {3, {true, a, QStringLiteral("3")}},
                    {4, {true, a, QStringLiteral("4")}},
                    {5, {true, a, QStringLiteral("5")}},
                    {6, {true, a, QStringLiteral("6")}}}),
         {{0x08000000, a}, {2, a}, {3, a}, {4, a}, {5, a}, {6, a}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DownloadList list = build_download_list(c.rows);
        // Must stop here on a mismatch, because the loop below uses the position in list to index
        // expected as well.
        ASSERT_EQ(list.size(), c.expected.size());
        for (int i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].address, c.expected[i].first);
            EXPECT_EQ(list[i].path, c.expected[i].second);
        }
    }
}

// A checked row that lacks its file or its address is never skipped in silence: the building
// fails, naming the row and what it lacks, whatever the other rows hold.
TEST(DownloadList, IncompleteCheckedRowFailsNamingTheRow) {
    // The address is empty, yet the row counts as complete because the last value is true. Placed
    // before or after a faulty row, it shows that a good row neither hides the fault nor gets the
    // blame.
    const DownloadRow complete{true, QStringLiteral("/fw/app.hex"), QString(), true};
    struct Case {
        const char* name;
        DownloadRows rows;
        // Compared as a whole, so wording and row number are both fixed. Only the file's name
        // appears, without its folder: /fw/app2.bin is reported as app2.bin.
        const char* message;
    };
    const Case cases[] = {
        {"file without address",
         rows_with({{1, complete}, {2, {true, QStringLiteral("/fw/app2.bin"), QString()}}}),
         "Row 2: no address for app2.bin"},
        {"file with a blank address",
         rows_with({{5, {true, QStringLiteral("app5.bin"), QStringLiteral("  ")}}}),
         "Row 5: no address for app5.bin"},
        {"address without file",
         rows_with({{3, {true, QString(), QStringLiteral("0x08010000")}}, {4, complete}}),
         "Row 3: no file for 0x08010000"},
        {"address not hexadecimal",
         rows_with({{2, complete}, {4, {true, QStringLiteral("d.bin"), QStringLiteral("xyz")}}}),
         "Row 4: Invalid address: xyz"},
        {"address beyond 32 bits",
         rows_with({{6, {true, QStringLiteral("f.bin"), QStringLiteral("0x108000000")}}}),
         "Row 6: Address beyond 32 bits: 0x108000000"},
        {"the first incomplete row is named",
         rows_with({{2, {true, QStringLiteral("b.bin"), QString()}},
                    {3, {true, QString(), QStringLiteral("0x100")}}}),
         "Row 2: no address for b.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            build_download_list(c.rows);
            ADD_FAILURE() << "accepted";
        } catch (const InputError& e) {
            EXPECT_EQ(e.text(), QString::fromLatin1(c.message));
        }
    }
}

// Row 2 is valid and comes first, so the error can only stem from row 4, and a good entry before
// it does not turn the failure into a shorter list.
TEST(DownloadList, MalformedAddressFailsNamingTheText) {
    const DownloadRows rows =
        rows_with({{2, {true, QStringLiteral("a.bin"), QStringLiteral("0x100")}},
                   {4, {true, QStringLiteral("b.bin"), QStringLiteral("xyz")}}});
    try {
        build_download_list(rows);
        FAIL() << "accepted";
    } catch (const InputError& e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("xyz"))) << e.what();
    }
    // An unchecked row's address is never looked at.
    DownloadRows unchecked = rows;
    // Index 3 is row 4. Its text is still "xyz", but with the check mark gone only row 2 is left
    // to give an entry, hence the size of 1.
    unchecked[3].checked = false;
    EXPECT_EQ(build_download_list(unchecked).size(), 1);
}

} // namespace
