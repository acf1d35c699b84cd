/*
 * Feeds literal JSON texts to the parsers of the application version, model version, module
 * catalogue and news documents, and checks the tables or the tree that come back. The tests pin
 * down three outcomes: listed entries keep their order, a missing optional member reads as empty,
 * and a broken document throws ServerDocumentError instead of giving a partial result. The helpers
 * for hexadecimal ids, file names and the choice of an entry are also called directly, which shows
 * their edge cases without a document around them. No state passes from one test to another, so
 * they can run in any order.
 */
#include "library/ServerDocuments.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using namespace ServerDocuments;

// A one-model catalogue listing modules by file name; the framework's writer escapes the names.
juce::String catalogueOfModules(const std::vector<juce::String>& fileNames)
{
    juce::Array<juce::var> effects;
    for (const auto& name : fileNames)
    {
        // DynamicObject is reference counted and belongs to the juce::var that wraps it below, so
        // nothing here deletes it.
        auto* effect = new juce::DynamicObject();
        effect->setProperty("fileName", name);
        effects.add(juce::var(effect));
    }

    auto* model = new juce::DynamicObject();
    // The id has to be valid hexadecimal: a catalogue with an unreadable model id is refused as a
    // whole, and the module names would never be looked at.
    model->setProperty("modelId", "6E");
    model->setProperty("effects", effects);

    auto* root = new juce::DynamicObject();
    // The parser wants an array under "models", so even the single model is wrapped in one.
    root->setProperty("models", juce::Array<juce::var>{juce::var(model)});
    return juce::JSON::toString(juce::var(root));
}

// An entry with missing members is kept, not dropped. The third one has just a Windows version,
// and it stays at index 2 with an empty name and an empty Mac version.
TEST(ServerDocuments, AppVersionsKeepEveryEntryInOrder)
{
    const auto table = parseAppVersions(R"({"apps": [
        {"appName": "Other", "appVersionMac": "2.0.0", "appVersionWin": "2.0.1"},
        {"appName": "Knobwright", "appVersionMac": "1.4.0", "appVersionWin": "1.4.2"},
        {"appVersionWin": "9"}]})");

    // ASSERT stops the test here on a wrong size; the indexing below would otherwise run past the
    // table.
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0].appName, "Other");
    // The two platforms carry different numbers, 2.0.1 and 2.0.0, so swapped columns would fail
    // here.
    EXPECT_EQ(table[0].appVersionWin, "2.0.1");
    EXPECT_EQ(table[0].appVersionMac, "2.0.0");
    EXPECT_EQ(table[2].appName, "");
    EXPECT_EQ(table[2].appVersionMac, "");
}

TEST(ServerDocuments, AppVersionPrefersThisApplicationThenTheFirstEntry)
{
    const std::vector<AppVersionInfo> withUs{{"Other", "2", "2m"}, {"Knobwright", "1", "1m"}};
    // The matching entry wins although it stands second; the second field of the initialiser is
    // the Windows version, hence "1".
    EXPECT_EQ(selectAppVersion(withUs).appVersionWin, "1");

    // The name is compared with its case: "knobwright" is no match for "Knobwright", so the choice
    // falls back to the first entry.
    const std::vector<AppVersionInfo> withoutUs{{"Other", "2", "2m"}, {"knobwright", "1", "1m"}};
    EXPECT_EQ(selectAppVersion(withoutUs).appName, "Other");

    // An empty table has no first entry to fall back on and gives an entry with empty texts.
    // Joining the three fields checks them in one comparison.
    const auto none = selectAppVersion({});
    EXPECT_EQ(none.appName + none.appVersionWin + none.appVersionMac, "");
}

TEST(ServerDocuments, ModelVersionsReadHexadecimalModelIds)
{
    // Ids are hexadecimal even without a prefix: "58" means 0x58, which is 88. A leading space and
    // "0x" are skipped, and reading stops at the first character that is no digit, so "6fzz" gives
    // 0x6F.
    const auto table = parseModelVersions(R"({"models": [
        {"modelId": "58", "modelVersion": "1.20"},
        {"modelId": " 0x6E", "modelVersion": "2.00"},
        {"modelId": "6fzz", "modelVersion": "3.00"}]})");

    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0].modelId, 0x58u);
    EXPECT_EQ(table[1].modelId, 0x6Eu);
    EXPECT_EQ(table[2].modelId, 0x6Fu);
    EXPECT_EQ(findModelVersion(table, 0x6E), "2.00");
    // An id that is not in the table gives an empty text, not an error.
    EXPECT_EQ(findModelVersion(table, 0x99), "");
}

TEST(ServerDocuments, LeadingHexNumbers)
{
    struct Case
    {
        const char* text;
        // The optional separates "no digits at all" from the value zero: "0x" gives 0, while "zz"
        // gives no value.
        std::optional<uint32_t> expected;
    };
    // Reading starts after blanks and an optional prefix and ends at the first other character, so
    // "00ab cd" gives 0xAB and the "cd" is lost. A sign or a stray "x" in front leaves nothing to
    // read. Longer numbers do not fail: of the twenty F digits and the 1, the last eight digits
    // remain, which is 0xFFFFFFF1.
    const std::vector<Case> cases{
        {"58", 0x58u},
        {"  \t6e", 0x6Eu},
        {"0x1F", 0x1Fu},
        {"0X1f", 0x1Fu},
        {"0x", 0u},
        {"00ab cd", 0xABu},
        {"123456789", 0x23456789u}, // only the low 32 bits stay
        {"FFFFFFFFFFFFFFFFFFFF1", 0xFFFFFFF1u},
        {"", std::nullopt},
        {"zz", std::nullopt},
        {"x12", std::nullopt},
        {"-1", std::nullopt},
    };

    for (const auto& c : cases)
    {
        // Adds the input to a failure message, since all rows share the same EXPECT line.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseLeadingHex(c.text), c.expected);
    }
}

// Unlike parseLeadingHex, this reader skips over other characters instead of stopping at them.
// "6-e" joins to 0x6E where the other would end at 6, and "none" gives 0xE from its last letter.
// Text without any digit gives 0, which cannot be told from a real zero.
TEST(ServerDocuments, NewsModelIdTakesEveryHexDigit)
{
    EXPECT_EQ(hexDigitsValue("0x58"), 0x58);
    EXPECT_EQ(hexDigitsValue("6-e"), 0x6E);
    EXPECT_EQ(hexDigitsValue("none"), 0xE);
    EXPECT_EQ(hexDigitsValue(""), 0);
}

// Every parser refuses the same kinds of broken document with its own exception, so the caller can
// keep the tables and the cached copy it had.
// Bytes of a document as the download makes them into text, valid UTF-8 or not.
juce::String strayBytes(const std::string& bytes)
{
    // The length is passed along because one of the documents below contains a zero byte, where a
    // search for the terminator would end the text early.
    return juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size()));
}

TEST(ServerDocuments, BrokenDocumentsAreRefused)
{
    struct Parser
    {
        const char* name;
        // The member in which this parser looks for its list. The broken documents are built
        // around it, so each one fails for its own defect and not because the list has the wrong
        // name.
        const char* arrayKey;
        // The lambdas drop the parsed result, as it matters here just whether the call throws.
        std::function<void(const juce::String&)> parse;
    };
    const std::vector<Parser> parsers{
        {"app versions", "apps", [](const juce::String& t) { parseAppVersions(t); }},
        {"model versions", "models", [](const juce::String& t) { parseModelVersions(t); }},
        {"catalogue", "models", [](const juce::String& t) { parseCatalogue(t); }},
        {"news", "models", [](const juce::String& t) { parseNews(t); }},
    };

    for (const auto& parser : parsers)
    {
        const juce::String key(parser.arrayKey);
        // Built anew for each parser, since the key is part of the text. The well-formed deep
        // document opens an object and an array a hundred times, so 200 levels lie inside the
        // outer two. The number cases are valid JSON too, but 12345678901234567890 is above the
        // largest signed 64-bit value, about 9.22e18, and it spoils the document even in the extra
        // member "n". In the last case the explicit length of 4 keeps the zero byte in the string.
        const std::vector<juce::String> documents{
            "",
            "   \n",
            "<html><body>Not found</body></html>",
            "{\"" + key + "\": [ {\"modelId\": \"58\"", // cut off
            "[1, 2, 3]",                                // no object at the top
            "{}",                                       // array missing
            "{\"" + key + "\": {\"modelId\": \"58\"}}", // not an array
            "{\"" + key + "\": \"[]\"}",
            juce::String::repeatedString("[", 200000), // nests far too deeply for the reader's stack
            "{\"" + key + "\": [" + juce::String::repeatedString("{\"a\":[", 100) +
                juce::String::repeatedString("]}", 100) + "]}",                        // well formed, but as deep
            "{\"" + key + "\": [{\"modelId\": \"58\", \"n\": 12345678901234567890}]}", // overflows the reader
            "{\"" + key + "\": [{\"modelId\": \"58\", \"n\": -99999999999999999999.5}]}",
            "{\"" + key + "\": [{\"modelId\": \"58\", \"n\": 1.5e4444444444}]}", // overflows the exponent
            // Stray continuation bytes, which the reader would take for digits.
            strayBytes("{\"" + key.toStdString() + "\": [{\"modelId\": " + std::string(20, '\xB9') + "}]}"),
            // The same behind a zero byte, where the checks end but the reader would go on.
            strayBytes(std::string("[\r-\0", 4) + std::string(120, '\xB1')),
        };

        for (const auto& document : documents)
        {
            // Cut to 40 characters because one of the documents is 200000 characters long.
            SCOPED_TRACE(std::string(parser.name) + ": " + document.substring(0, 40).toStdString());
            EXPECT_THROW(parser.parse(document), ServerDocumentError);
        }
    }
}

// Documents as they arrive: raw bytes, not necessarily valid UTF-8. A backslash inside a string followed
// by a lead byte that promises more bytes than the text has must not carry any parser past its end (the
// address sanitizer build shows the over-read).
TEST(ServerDocuments, DamagedMultiByteSequencesAfterBackslashStayInsideTheText)
{
    // The lengths count the bytes exactly, so the text ends inside the damaged sequence. F0
    // announces four bytes and is the last one there; E2 82 lacks the third of its three bytes.
    const std::vector<std::string> documents{
        std::string("\"\\\xF0", 3),
        std::string("{\"\\\xF0", 4),
        std::string("{\"models\": [\"\\\xF4", 15),
        std::string("'\\\xE2\x82", 4),
        std::string("{\"apps\":[{\"appName\":\"\\\xF8\xF8\xF8", 25),
    };
    const std::vector<std::function<void(const juce::String&)>> parsers{
        [](const juce::String& t) { parseAppVersions(t); },
        [](const juce::String& t) { parseModelVersions(t); },
        [](const juce::String& t) { parseCatalogue(t); },
        [](const juce::String& t) { parseNews(t); },
    };

    // Every pairing of document and parser has to throw, also where the text names the other
    // parser's list: the text is broken before its members could matter.
    for (const auto& bytes : documents)
    {
        // The document text exactly as the download and the cache make it.
        const auto text = juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size()));
        for (size_t p = 0; p < parsers.size(); ++p)
        {
            // Size and index identify the case, because the damaged bytes themselves would not
            // print legibly.
            SCOPED_TRACE("document of " + std::to_string(bytes.size()) + " bytes, parser " + std::to_string(p));
            EXPECT_THROW(parsers[p](text), ServerDocumentError);
        }
    }
}

TEST(ServerDocuments, NonHexModelIdFailsTheWholeDocument)
{
    // The first model is valid on its own. One unreadable id still costs the whole document,
    // whereas an unusable module name costs just that module.
    const char* const catalogue = R"({"models": [{"modelId": "58"}, {"modelId": "zz"}]})";
    EXPECT_THROW(parseCatalogue(catalogue), ServerDocumentError);
    EXPECT_THROW(parseModelVersions(catalogue), ServerDocumentError);
    // A missing id is treated like an unreadable one.
    EXPECT_THROW(parseCatalogue(R"({"models": [{"modelName": "no id"}]})"), ServerDocumentError);

    // The news index only collects hex digits and never fails on the id.
    EXPECT_NO_THROW(parseNews(catalogue));
}

// An empty list is a valid answer that says nothing is offered, and must stay distinct from a
// missing list, which throws.
TEST(ServerDocuments, EmptyTopLevelArraysAreValidDocuments)
{
    EXPECT_TRUE(parseAppVersions(R"({"apps": []})").empty());
    EXPECT_TRUE(parseModelVersions(R"({"models": []})").empty());
    EXPECT_TRUE(parseCatalogue(R"({"models": []})").models.empty());
    // The root node is still there; it merely has no model below it.
    EXPECT_EQ(parseNews(R"({"models": []})").getNumChildren(), 0);
}

TEST(ServerDocuments, CatalogueReadsModelsAndModulesInOrder)
{
    const auto catalogue = parseCatalogue(R"({
        "vxm_url": "http://127.0.0.1:8080/modules/",
        "models": [
            {"modelId": "6E", "modelName": "Halo One", "jpegImage": "img/one.jpg", "editor": true, "patch": false,
             "effects": [
                {"fileName": "COMP.zip", "typename": "Comp", "version": "1.2.3", "type": "01000010"},
                {"fileName": "DRIVE.VX2", "typename": "", "version": "2.0", "type": "zz"},
                {"fileName": "PLAIN"}
             ]},
            {"modelId": "0x6F", "modelName": "Halo Two", "patch": true}
        ]})");

    EXPECT_EQ(catalogue.vxmUrl, "http://127.0.0.1:8080/modules/");
    // "PLAIN" has no extension and is still accepted, so none of the three modules is turned away.
    EXPECT_TRUE(catalogue.rejectedModules.empty());
    ASSERT_EQ(catalogue.models.size(), 2u);

    const auto& one = catalogue.models[0];
    EXPECT_EQ(one.modelId, 0x6Eu);
    EXPECT_EQ(one.modelName, "Halo One");
    EXPECT_EQ(one.jpegImage, "img/one.jpg");
    EXPECT_TRUE(one.editor);
    EXPECT_FALSE(one.patch);
    ASSERT_EQ(one.modules.size(), 3u);

    EXPECT_EQ(one.modules[0].fileName, "COMP.zip");
    EXPECT_EQ(one.modules[0].typeName, "Comp");
    EXPECT_EQ(one.modules[0].versionText, "1.2.3");
    // Each part of the version takes two decimal places: 1 * 10000 + 2 * 100 + 3 = 10203. A
    // version of two parts is not padded with a third, so "2.0" below gives 2 * 100 + 0 = 200.
    EXPECT_EQ(one.modules[0].version, 10203u);
    // The "type" text is hexadecimal as well, leading zero and all.
    EXPECT_EQ(one.modules[0].expectedId, std::optional<uint32_t>(0x01000010u));

    EXPECT_EQ(one.modules[1].typeName, "");
    EXPECT_EQ(one.modules[1].version, 200u);
    // An unreadable module type just leaves the id unknown; it does not refuse the document as an
    // unreadable model id does.
    EXPECT_EQ(one.modules[1].expectedId, std::nullopt);

    // Members left out read as an empty text, version 0 and no expected id.
    EXPECT_EQ(one.modules[2].versionText, "");
    EXPECT_EQ(one.modules[2].version, 0u);
    EXPECT_EQ(one.modules[2].expectedId, std::nullopt);

    const auto& two = catalogue.models[1];
    EXPECT_EQ(two.modelId, 0x6Fu);
    // Flags that are not given count as false, and a model without "effects" simply has no
    // modules.
    EXPECT_FALSE(two.editor);
    EXPECT_TRUE(two.patch);
    EXPECT_TRUE(two.modules.empty());
}

// The address is optional, unlike the model list. Leaving it out and giving an empty one lead to
// the same result, so users of the catalogue cannot tell the two apart.
TEST(ServerDocuments, CatalogueWithoutModuleAddressGivesAnEmptyOne)
{
    EXPECT_EQ(parseCatalogue(R"({"models": []})").vxmUrl, "");
    EXPECT_EQ(parseCatalogue(R"({"vxm_url": "", "models": []})").vxmUrl, "");
}

// Module file names become cache file names and archive addresses.
TEST(ServerDocuments, CatalogueSkipsModulesWhoseNamesAreNoPlainFileNames)
{
    // The rows show the rule for a plain name: not empty, no leading dot, no slash, backslash or
    // colon, no "?" or "#", and no control characters, 0x7F included. Separators and a drive colon
    // could lead out of a folder, while "?" and "#" would start a query or a fragment in an
    // address. Spaces, inner dots, letters beyond ASCII and a missing extension are fine.
    struct Case
    {
        std::string name;
        bool plain;
    };
    // clang-format off
    const std::vector<Case> cases{
        {"COMP.zip", true},
        {"Comp 2.VX2", true},
        {"A.B.C", true},
        {"Gr\xC3\xBCn.zip", true},
        {"NOEXT", true},
        {"", false},
        {".zip", false},
        {"..", false},
        {"../escape.zip", false},
        {"sub/dir.zip", false},
        {"..\\escape.zip", false},
        {"/abs.zip", false},
        {"C:drive.zip", false},
        {"what?.zip", false},
        {"frag#.zip", false},
        {"tab\tname.zip", false},
        {"..hidden.zip", false},
        {"x\x7F.zip", false},
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isUsableModuleFileName(c.name), c.plain);

        // A good module goes in front of the one under test, which shows that a refused name does
        // not take its neighbours along.
        const auto catalogue = parseCatalogue(catalogueOfModules({"GOOD.zip", juce::String::fromUTF8(c.name.c_str())}));
        ASSERT_EQ(catalogue.models.size(), 1u);
        const auto& modules = catalogue.models[0].modules;
        EXPECT_EQ(modules.size(), c.plain ? 2u : 1u);
        EXPECT_EQ(modules.front().fileName, "GOOD.zip");
        // A module lands either in the model or in rejectedModules, so the two counts are 2 and 0
        // or 1 and 1.
        EXPECT_EQ(catalogue.rejectedModules.size(), c.plain ? 0u : 1u);
    }
}

TEST(ServerDocuments, NewsTreeFollowsTheIndex)
{
    // The tree has four levels: root, model, list, entry. Two updates and two creator patches are
    // given, because the lists are treated differently below.
    const auto tree = parseNews(R"({"models": [
        {"modelId": "0x6E", "modelName": "Halo One",
         "LatestUpdate": [{"date": "2024-05-01", "url": "news/one.html"}, {"date": "old", "url": "old.html"}],
         "CreatorPatches": [{"name": "Lead", "url": "p/lead.zip"}, {"name": "Pad", "url": "p/pad.zip"}],
         "FactoryPatches": [{"name": "Factory", "url": "p/factory.zip"}]}]})");

    EXPECT_EQ(tree.getType().toString(), "root");
    EXPECT_EQ(tree["name"].toString(), "root");
    ASSERT_EQ(tree.getNumChildren(), 1);

    const auto model = tree.getChild(0);
    EXPECT_EQ(model.getType().toString(), "ModelTree");
    // The number and the order of the properties are fixed as well as their values.
    ASSERT_EQ(model.getNumProperties(), 3);
    EXPECT_EQ(model.getPropertyName(0).toString(), "modelid");
    EXPECT_EQ(model.getPropertyName(1).toString(), "name");
    EXPECT_EQ(model.getPropertyName(2).toString(), "defaultUrl");
    EXPECT_EQ(static_cast<int>(model["modelid"]), 0x6E);
    EXPECT_EQ(model["name"].toString(), "Halo One");
    // The default page is the address of the first update.
    EXPECT_EQ(model["defaultUrl"].toString(), "news/one.html");
    ASSERT_EQ(model.getNumChildren(), 3);

    const auto latest = model.getChild(0);
    EXPECT_EQ(latest.getType().toString(), "LatestUpdate");
    EXPECT_EQ(latest["name"].toString(), "LATEST UPDATE");
    // Just the first update becomes a node and the "old" one is left out, whereas the creator list
    // keeps both of its patches.
    ASSERT_EQ(latest.getNumChildren(), 1);
    EXPECT_EQ(latest.getChild(0).getType().toString(), "UpdateDate");
    EXPECT_EQ(latest.getChild(0)["name"].toString(), "2024-05-01");
    EXPECT_EQ(latest.getChild(0)["url"].toString(), "news/one.html");

    const auto creator = model.getChild(1);
    EXPECT_EQ(creator.getType().toString(), "CreatorPatchesTree");
    EXPECT_EQ(creator["name"].toString(), "CREATOR PATCHES");
    ASSERT_EQ(creator.getNumChildren(), 2);
    EXPECT_EQ(creator.getChild(1).getType().toString(), "Patch");
    EXPECT_EQ(creator.getChild(1)["name"].toString(), "Pad");
    EXPECT_EQ(creator.getChild(1)["url"].toString(), "p/pad.zip");

    const auto factory = model.getChild(2);
    // Factory and creator lists share one node type; the "name" property is what tells them apart.
    EXPECT_EQ(factory.getType().toString(), "CreatorPatchesTree");
    EXPECT_EQ(factory["name"].toString(), "DORQ FACTORY PATCHES");
    ASSERT_EQ(factory.getNumChildren(), 1);
    EXPECT_EQ(factory.getChild(0)["url"].toString(), "p/factory.zip");
}

TEST(ServerDocuments, NewsNodesExistOnlyForTheArraysGiven)
{
    // Three kinds of input side by side: lists that are present but empty, no lists at all, and a
    // list whose value is of the wrong type.
    const auto tree = parseNews(R"({"models": [
        {"modelId": "6E", "modelName": "Empty lists", "LatestUpdate": [], "CreatorPatches": []},
        {"modelId": "6F", "modelName": "Nothing"},
        {"modelId": "70", "FactoryPatches": [{"name": "F"}], "LatestUpdate": "not a list"}]})");

    ASSERT_EQ(tree.getNumChildren(), 3);

    const auto emptyLists = tree.getChild(0);
    // A missing property also reads as an empty text, so hasProperty is needed to show that an
    // empty update list still sets the default page.
    EXPECT_TRUE(emptyLists.hasProperty("defaultUrl"));
    EXPECT_EQ(emptyLists["defaultUrl"].toString(), "");
    ASSERT_EQ(emptyLists.getNumChildren(), 2);
    // An empty update list still gets one date node with empty texts, while the empty creator list
    // further down has no child.
    const auto date = emptyLists.getChild(0).getChild(0);
    EXPECT_EQ(date.getType().toString(), "UpdateDate");
    EXPECT_TRUE(date.hasProperty("name"));
    EXPECT_EQ(date["name"].toString(), "");
    EXPECT_EQ(date["url"].toString(), "");
    EXPECT_EQ(emptyLists.getChild(1)["name"].toString(), "CREATOR PATCHES");
    EXPECT_EQ(emptyLists.getChild(1).getNumChildren(), 0);

    const auto nothing = tree.getChild(1);
    EXPECT_FALSE(nothing.hasProperty("defaultUrl"));
    EXPECT_EQ(nothing.getNumChildren(), 0);

    const auto factoryOnly = tree.getChild(2);
    // "LatestUpdate" holds a text here. It is handled as if it were absent and does not make the
    // document invalid, as the wrong type does for the top-level list.
    EXPECT_FALSE(factoryOnly.hasProperty("defaultUrl"));
    EXPECT_EQ(factoryOnly["name"].toString(), "");
    ASSERT_EQ(factoryOnly.getNumChildren(), 1);
    EXPECT_EQ(factoryOnly.getChild(0)["name"].toString(), "DORQ FACTORY PATCHES");
    EXPECT_EQ(factoryOnly.getChild(0).getChild(0)["url"].toString(), "");
}
} // namespace
