/*
 * Checks the simulators' XML parser from both sides. One document mixing a byte order mark,
 * namespaces, entities and CDATA must come out as an exact tree, and a table of bad documents must
 * each give a false result with an exact error text. SimParseXml reports through its return value
 * and the error string, so both are compared.
 */
#include <gtest/gtest.h>

#include <string>

#include "simulators/services/SimXml.h"

namespace {

TEST(SimXml, ReadsNamespacesEntitiesAndCdata) {
    std::string error;
    const auto root = SimParseXml(
        "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- c --><a:Root xmlns:a=\"urn:a\" xmlns=\"urn:d\" k='v&amp;w'>"
        "<child>x &lt;&#x41;&#66;&gt; <![CDATA[<raw>]]></child><a:empty/><plain xmlns=\"\"/></a:Root>\n",
        error);
    ASSERT_TRUE(root) << error;
    EXPECT_EQ(root->localName, "Root");
    EXPECT_EQ(root->nameSpace, "urn:a");
    // Index 2 because namespace declarations stay in the attribute list in document order:
    // xmlns:a, xmlns, then k.
    EXPECT_EQ(root->attributes.at(2).second, "v&w");
    ASSERT_EQ(root->children.size(), 3u);
    EXPECT_EQ(root->children[0].nameSpace, "urn:d");
    EXPECT_EQ(root->children[0].text, "x <AB> <raw>");
    EXPECT_EQ(root->children[1].nameSpace, "urn:a");
    EXPECT_EQ(root->children[2].nameSpace, "");
    // Compares addresses: Child must point into the children of the parsed tree, not at a copy.
    EXPECT_EQ(root->Child("plain"), &root->children[2]);
}

TEST(SimXml, RefusesMalformedDocuments) {
    // Seventy balanced elements are well formed, so depth alone can be what refuses them.
    std::string nested;
    for (int i = 0; i < 70; ++i) nested += "<a>";
    for (int i = 0; i < 70; ++i) nested += "</a>";
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"", "no root element"},
        {"<a>", "unterminated element a"},
        {"<a></b>", "mismatched end tag of a"},
        {"<p:a/>", "undeclared prefix p"},
        {"<!DOCTYPE a><a/>", "document type declarations are not accepted"},
        {"<a>&bogus;</a>", "unknown entity &bogus;"},
        {"<a>&;</a>", "unknown entity &;"},
        {"<a>&#;</a>", "unknown entity &#;"},
        {"<a>&#0;</a>", "bad character reference"},
        {"<a>&#xD800;</a>", "bad character reference"},
        {"<a/><b/>", "content after the root element"},
        {"<a x='1' x='2'/>", "attribute x twice"},
        {"<a x=1/>", "expected a quoted value"},
        {"<a x='<'/>", "'<' in an attribute value"},
        {"<a><![CDATA[x</a>", "unterminated CDATA"},
        {nested, "elements nested too deep"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(SimParseXml(c.text, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

}  // namespace
