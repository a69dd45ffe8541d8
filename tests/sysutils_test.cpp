#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/forms.h"
#include "platform/sysutils.h"

namespace {

using platform::StrToInt;

TEST(StrToInt, WhatItAcceptsAndRejects) {
    struct Case {
        const char* text;
        std::optional<int> value;
    };
    const Case cases[] = {
        {"1", 1},          {"12", 12},       {"0", 0},          {"-1", -1},
        {"+3", 3},         {" 3", 3},        {"   255", 255},   {"$C", 12},
        {"0x1F", 31},      {"2147483647", 2147483647},           {"-2147483648", -2147483647 - 1},
        {"", {}},          {" ", {}},        {"abc", {}},       {"3 ", {}},
        {"3a", {}},        {"-", {}},        {"+", {}},         {"$", {}},
        {"0x", {}},        {"1.5", {}},      {"2147483648", {}}, {"-2147483649", {}},
        {"4294967297", {}}, {"\t3", {}},     {"\xB3", {}},      {"--1", {}},
    };
    for (const Case& c : cases) {
        if (c.value) {
            EXPECT_EQ(StrToInt(c.text), *c.value) << "'" << c.text << "'";
        } else {
            try {
                StrToInt(c.text);
                ADD_FAILURE() << "'" << c.text << "' was accepted";
            } catch (const platform::EConvertError& error) {
                EXPECT_EQ(error.Message(), "'" + std::string(c.text) + "' is not a valid integer value");
            }
        }
    }
}

TEST(ApplicationTitle, NameUpToTheFirstFullStopWithTheRestInLowerCase) {
    EXPECT_EQ(platform::TitleFromFileName("veresk-print"), "veresk-print");
    EXPECT_EQ(platform::TitleFromFileName("VERESK-PRINT.EXE"), "Veresk-print");
    EXPECT_EQ(platform::TitleFromFileName("Project1.tar.gz"), "Project1");
    EXPECT_EQ(platform::TitleFromFileName("ПЕЧАТЬ.exe"), "Печать");
    EXPECT_EQ(platform::TitleFromFileName(".hidden"), "");
}

TEST(StandardErrorReport, FullStopAddedOnlyAfterCharactersAboveIt) {
    EXPECT_EQ(platform::ReportText("Stream write error"), "Stream write error.");
    EXPECT_EQ(platform::ReportText("Ошибка подключения  COM порта"), "Ошибка подключения  COM порта.");
    EXPECT_EQ(platform::ReportText("'' is not a valid integer value"), "'' is not a valid integer value.");
    EXPECT_EQ(platform::ReportText("Done."), "Done.");
    EXPECT_EQ(platform::ReportText("Why!"), "Why!");
    EXPECT_EQ(platform::ReportText("list,"), "list,");
    EXPECT_EQ(platform::ReportText("What?"), "What?.");
    EXPECT_EQ(platform::ReportText("path/"), "path/.");
    EXPECT_EQ(platform::ReportText(""), "");
}

}  // namespace
