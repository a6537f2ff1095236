#pragma once
// Queries on marked-up texts for the script interface: counting, reading and stripping tags,
// references and positions. They use the process-wide markup words and patterns of the bitmap
// fonts. Positions are 1-based byte positions; tag counts and indices n are 0-based.
#include <string>

#include "core/maths/KVRVectorTypes.h"

namespace kvr {

class TKVRCustomBitmapFont;

// Visible characters (bytes outside tags) in positions 1..pos.
int FormatPosToTextPos(const std::string& text, int pos);
int FormatRefCount(const std::string& text);
// The n-th reference: the position of its shown text, its argument and its shown text; false with
// 0 and empty texts when there is none.
bool FormatRefData(const std::string& text, int n, int& refPos, std::string& refArg, std::string& refText);
// The n-th match of the named tag, or of any tag when tag is empty (tag then receives its name):
// position and length of the whole tag and its argument; false with zeros and an empty argument
// (tag unchanged) when there is none.
bool FormatTagData(const std::string& text, int n, std::string& tag, int& tagPos, int& tagLen, std::string& tagArg);
// Matches of the named tag, of any tag when tag is empty.
int FormatTagCount(const std::string& text, const std::string& tag);
int FormatStyleTagCount(const std::string& text);
int FormatColorTagCount(const std::string& text);
// Counts colour, style and reference tags, strips every tag into justText; the number of all tags.
int FormatTagCountData(const std::string& text, int& color, int& style, int& refer, std::string& justText);
// The text without the matches of the named tag (of any tag when the name is empty).
std::string FormatGetJustTextWithoutTags(const std::string& text, const std::string& tag);

// The drawing colours a GUI element passes with its text.
struct TKVRFormatColors {
  TVector4f Attention{1, 1, 1, 1}, Info{1, 1, 1, 1}, ExtraInfo{1, 1, 1, 1}, Warning{1, 1, 1, 1};
  TVector4f Default{1, 1, 1, 1};
};

// Where the byte position lies when the font draws the text: the font's GetTextPosData; without a
// font x = y = 0, style -1 and the default colour.
void FormatGetTextPosData(const std::string& text, int pos, TKVRCustomBitmapFont* font, TVector4f& color,
                          int& styleIndex, int& y, int& x, int layout, int alignment, const TKVRFormatColors& colors,
                          bool useMarkup);
// FormatRefData / FormatTagData, then the position data at the found position (markup on) when a
// font is given; the defaults otherwise. Whether the reference or tag was found.
bool FormatGetTextRefData(const std::string& text, int n, TKVRCustomBitmapFont* font, int layout, int alignment,
                          const TKVRFormatColors& colors, int& refPos, std::string& refArg, std::string& refText,
                          TVector4f& color, int& styleIndex, int& y, int& x);
bool FormatGetTextTagData(const std::string& text, int n, std::string& tag, TKVRCustomBitmapFont* font, int layout,
                          int alignment, const TKVRFormatColors& colors, int& tagPos, int& tagLen,
                          std::string& tagArg, TVector4f& color, int& styleIndex, int& y, int& x);

}  // namespace kvr
