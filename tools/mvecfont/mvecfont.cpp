// mvecfont: writes an MVC4 vector font from a TrueType or OpenType font.
//
//   mvecfont -o out.mvec [-r ranges] [-u units] [-t tolerance] [-c out.cpp function] font.ttf
//
//   -r  code points to convert, e.g. "0x20-0x7e,0xa0-0x17f,0x2026" (default Latin-1 and Latin
//       Extended-A); code points the font lacks are skipped
//   -u  font units per em in the output (default: the most that keeps every coordinate inside s16)
//   -t  largest distance of a flattened curve from the true one, in ems (default 0.001)
//   -c  also writes a C++ source defining "std::span<const uint8_t> function()" over the bytes
//
// Every glyph becomes closed contours of move-to and line-to commands, y pointing down, filled
// with the text colour; a glyph without ink is the single end command. Glyphs the format cannot
// hold are refused with a message; any error leaves no output and exits non-zero.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <clipper.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "text/mvec.h"

namespace {

int Usage() {
  std::cerr << "usage: mvecfont -o <out.mvec> [-r <ranges>] [-u <units per em>] [-t <tolerance in ems>]\n"
               "                [-c <out.cpp> <function>] <font>\n";
  return 2;
}

bool ParseRanges(const std::string& text, std::set<uint32_t>& codes) {
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    char* end = nullptr;
    unsigned long first = std::strtoul(item.c_str(), &end, 0);
    unsigned long last = first;
    if (end == item.c_str()) return false;
    if (*end == '-') {
      const char* second = end + 1;
      last = std::strtoul(second, &end, 0);
      if (end == second) return false;
    }
    if (*end != '\0' || first > last || last > 0x10FFFF) return false;
    for (unsigned long c = first; c <= last; ++c) codes.insert(static_cast<uint32_t>(c));
  }
  return !codes.empty();
}

struct Point {
  double x, y;
};

// Collects the contours of one glyph as flattened polylines in font units (y up).
struct Flattener {
  double tolerance;  // font units
  std::vector<std::vector<Point>> contours;
  Point pen{0, 0};

  void Add(Point p) {
    contours.back().push_back(p);
    pen = p;
  }
  // Linear interpolation of a curve whose second derivative is at most 2 * bend misses it by at
  // most bend / (4 n^2) with n pieces.
  int Pieces(double bend) const {
    int n = static_cast<int>(std::ceil(std::sqrt(bend / (4 * tolerance))));
    return std::clamp(n, 1, 1000);
  }

  static int MoveTo(const FT_Vector* to, void* self) {
    auto* f = static_cast<Flattener*>(self);
    f->contours.emplace_back();
    f->Add({static_cast<double>(to->x), static_cast<double>(to->y)});
    return 0;
  }
  static int LineTo(const FT_Vector* to, void* self) {
    static_cast<Flattener*>(self)->Add({static_cast<double>(to->x), static_cast<double>(to->y)});
    return 0;
  }
  static int ConicTo(const FT_Vector* c, const FT_Vector* to, void* self) {
    auto* f = static_cast<Flattener*>(self);
    const Point p0 = f->pen, p1{double(c->x), double(c->y)}, p2{double(to->x), double(to->y)};
    const double bend = std::hypot(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y);
    const int n = f->Pieces(bend);
    for (int i = 1; i <= n; ++i) {
      double t = static_cast<double>(i) / n, u = 1 - t;
      f->Add({u * u * p0.x + 2 * u * t * p1.x + t * t * p2.x, u * u * p0.y + 2 * u * t * p1.y + t * t * p2.y});
    }
    return 0;
  }
  static int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* self) {
    auto* f = static_cast<Flattener*>(self);
    const Point p0 = f->pen, p1{double(c1->x), double(c1->y)}, p2{double(c2->x), double(c2->y)},
                p3{double(to->x), double(to->y)};
    // The second derivative of a cubic is at most 6 times its larger second difference.
    const double bend = 3 * std::max(std::hypot(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y),
                                     std::hypot(p1.x - 2 * p2.x + p3.x, p1.y - 2 * p2.y + p3.y));
    const int n = f->Pieces(bend);
    for (int i = 1; i <= n; ++i) {
      double t = static_cast<double>(i) / n, u = 1 - t;
      double a = u * u * u, b = 3 * u * u * t, cc = 3 * u * t * t, d = t * t * t;
      f->Add({a * p0.x + b * p1.x + cc * p2.x + d * p3.x, a * p0.y + b * p1.y + cc * p2.y + d * p3.y});
    }
    return 0;
  }
};

struct Converter {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  double valuesPerFontUnit = 0;  // stored values (1/128 unit) per unit of the source font
  double tolerance = 0.001;      // ems
  std::vector<std::string> errors;

  void Error(uint32_t code, const std::string& why) {
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", code);
    errors.push_back(std::string("glyph ") + name + ": " + why);
  }

  bool Load(uint32_t code) {
    FT_UInt index = FT_Get_Char_Index(face, code);
    if (index == 0) return false;
    if (FT_Error e = FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING)) {
      Error(code, "FreeType cannot load it (error " + std::to_string(e) + ")");
      return false;
    }
    if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
      Error(code, "it has no outline");
      return false;
    }
    return true;
  }

  // The largest distance from the origin, in font units, along either axis.
  double Extent() const {
    FT_BBox box;
    FT_Outline_Get_CBox(&face->glyph->outline, &box);
    double m = static_cast<double>(std::abs(face->glyph->metrics.horiAdvance));
    for (FT_Pos v : {box.xMin, box.xMax, box.yMin, box.yMax}) m = std::max(m, static_cast<double>(std::labs(v)));
    return m;
  }

  bool Value(double fontUnits, int16_t& out) const {
    double v = std::round(fontUnits * valuesPerFontUnit);
    if (!(v >= std::numeric_limits<int16_t>::min() && v <= std::numeric_limits<int16_t>::max())) return false;
    out = static_cast<int16_t>(v);
    return true;
  }

  // The contours as closed polygons in stored values, y pointing down.
  bool Flatten(uint32_t code, FT_Outline* outline, ClipperLib::Paths& paths) {
    Flattener f;
    f.tolerance = tolerance * face->units_per_EM;
    FT_Outline_Funcs funcs{&Flattener::MoveTo, &Flattener::LineTo, &Flattener::ConicTo, &Flattener::CubicTo, 0, 0};
    if (FT_Outline_Decompose(outline, &funcs, &f) != 0) {
      Error(code, "FreeType cannot walk its outline");
      return false;
    }
    for (const auto& contour : f.contours) {
      ClipperLib::Path path;
      for (const Point& p : contour) {
        int16_t x, y;
        if (!Value(p.x, x) || !Value(-p.y, y)) {
          Error(code, "a point does not fit 16 bits at this unit size");
          return false;
        }
        ClipperLib::IntPoint q(x, y);
        if (path.empty() || !(path.back() == q)) path.push_back(q);
      }
      while (path.size() > 1 && path.back() == path.front()) path.pop_back();
      if (path.size() >= 3) paths.push_back(std::move(path));  // no area left at this resolution otherwise
    }
    return true;
  }

  bool Convert(uint32_t code, mvec::Glyph& g) {
    FT_GlyphSlot slot = face->glyph;
    FT_Outline* outline = &slot->outline;
    g.code = code;
    FT_BBox box;
    FT_Outline_Get_CBox(outline, &box);
    const bool ink = outline->n_contours > 0 && outline->n_points > 0;
    if (!ink) box = FT_BBox{0, 0, 0, 0};
    // y points down in the output: the top is -yMax.
    if (!Value(static_cast<double>(box.xMin), g.xmin) || !Value(static_cast<double>(box.xMax), g.xmax) ||
        !Value(-static_cast<double>(box.yMax), g.ymin) || !Value(-static_cast<double>(box.yMin), g.ymax) ||
        !Value(static_cast<double>(slot->metrics.horiAdvance), g.advance)) {
      Error(code, "its metrics do not fit 16 bits at this unit size");
      return false;
    }
    mvec::OutlineWriter out(g.outline);
    if (ink) {
      ClipperLib::Paths contours;
      if (!Flatten(code, outline, contours)) return false;
      // The format is filled even-odd while the source is filled non-zero: their union has no
      // overlapping contours left (accents joined to their letters, for example), so both rules
      // agree on it.
      ClipperLib::Paths solid;
      try {
        ClipperLib::Clipper clipper;
        clipper.StrictlySimple(true);
        clipper.AddPaths(contours, ClipperLib::ptSubject, true);
        clipper.Execute(ClipperLib::ctUnion, solid, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
      } catch (const std::exception& e) {
        Error(code, std::string("its contours cannot be joined: ") + e.what());
        return false;
      }
      bool first = true;
      for (const ClipperLib::Path& contour : solid) {
        if (contour.size() < 3) continue;
        auto point = [&](mvec::Command c, const ClipperLib::IntPoint& p) {
          out.Point(c, static_cast<int16_t>(p.X), static_cast<int16_t>(p.Y));
        };
        point(mvec::kMoveTo, contour[0]);
        if (first) {
          out.Byte(mvec::kFill);
          out.Byte(1);
          first = false;
        }
        for (size_t i = 1; i < contour.size(); ++i) point(mvec::kLineTo, contour[i]);
        point(mvec::kLineTo, contour[0]);
      }
    }
    out.Byte(mvec::kEnd);
    return true;
  }
};

bool WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  if (!out) {
    std::remove(path.c_str());
    return false;
  }
  return true;
}

std::string CppSource(const std::vector<uint8_t>& data, const std::string& function, const std::string& font) {
  std::string s = "// Generated by mvecfont from " + font + ".\n#include <cstdint>\n#include <span>\n\nnamespace {\n" +
                  "alignas(4) const uint8_t kData[] = {";
  for (size_t i = 0; i < data.size(); ++i) {
    s += (i % 24 == 0) ? "\n   " : "";
    s += " " + std::to_string(data[i]) + ",";
  }
  s += "\n};\n}  // namespace\n\nstd::span<const uint8_t> " + function + "() { return {kData, sizeof kData}; }\n";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::string output, ranges = "0x20-0x7e,0xa0-0x17f", cppOutput, cppFunction, font;
  double unitsPerEm = 0, tolerance = 0.001;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-o" && i + 1 < argc) output = argv[++i];
    else if (a == "-r" && i + 1 < argc) ranges = argv[++i];
    else if (a == "-u" && i + 1 < argc) unitsPerEm = std::atof(argv[++i]);
    else if (a == "-t" && i + 1 < argc) tolerance = std::atof(argv[++i]);
    else if (a == "-c" && i + 2 < argc) cppOutput = argv[++i], cppFunction = argv[++i];
    else if (!a.empty() && a[0] == '-') return Usage();
    else font = a;
  }
  std::set<uint32_t> codes;
  if (output.empty() || font.empty() || !(tolerance > 0) || unitsPerEm < 0) return Usage();
  if (!ParseRanges(ranges, codes)) {
    std::cerr << "mvecfont: bad code point ranges \"" << ranges << "\"\n";
    return 2;
  }

  Converter c;
  c.tolerance = tolerance;
  if (FT_Init_FreeType(&c.library) != 0) {
    std::cerr << "mvecfont: FreeType does not start\n";
    return 1;
  }
  int status = 0;
  if (FT_Error e = FT_New_Face(c.library, font.c_str(), 0, &c.face)) {
    std::cerr << "mvecfont: cannot read the font " << font << " (FreeType error " << e << ")\n";
    status = 1;
  } else if (!FT_IS_SCALABLE(c.face) || c.face->units_per_EM == 0) {
    std::cerr << "mvecfont: " << font << " is not an outline font\n";
    status = 1;
  }

  std::vector<uint32_t> present;
  if (status == 0) {
    // The unit size: the largest whole number of units per em that keeps every value inside s16.
    double extent = 0;
    for (uint32_t code : codes)
      if (c.Load(code)) {
        present.push_back(code);
        extent = std::max(extent, c.Extent());
      }
    const double em = c.face->units_per_EM;
    if (unitsPerEm == 0)
      unitsPerEm = extent > 0 ? std::floor(std::numeric_limits<int16_t>::max() * em / (mvec::kUnitDivisor * extent))
                              : 100;
    if (!(unitsPerEm >= 1)) {
      std::cerr << "mvecfont: the glyphs reach too far from the origin to fit 16-bit coordinates\n";
      status = 1;
    }
    c.valuesPerFontUnit = unitsPerEm * mvec::kUnitDivisor / em;
    if (present.size() > static_cast<size_t>(mvec::kMaxGlyphs)) {
      std::cerr << "mvecfont: " << present.size() << " glyphs, more than the format holds\n";
      status = 1;
    }
    if (present.empty() && c.errors.empty()) {
      std::cerr << "mvecfont: the font has none of the code points asked for\n";
      status = 1;
    }
  }

  std::vector<mvec::Glyph> glyphs;
  if (status == 0) {
    for (uint32_t code : present) {
      mvec::Glyph g;
      if (c.Load(code) && c.Convert(code, g)) glyphs.push_back(std::move(g));
    }
  }
  for (const std::string& e : c.errors) std::cerr << "mvecfont: " << font << ": " << e << "\n";
  if (!c.errors.empty()) status = 1;
  if (c.face) FT_Done_Face(c.face);
  FT_Done_FreeType(c.library);
  if (status != 0) return status;

  std::vector<uint8_t> data = mvec::Write(glyphs);
  if (data.size() > std::numeric_limits<uint32_t>::max()) {
    std::cerr << "mvecfont: the outlines need more than 4 GB\n";
    return 1;
  }
  if (!WriteFile(output, std::string(data.begin(), data.end())) ||
      (!cppOutput.empty() && !WriteFile(cppOutput, CppSource(data, cppFunction, font)))) {
    std::cerr << "mvecfont: cannot write " << output << "\n";
    std::remove(output.c_str());
    return 1;
  }
  std::cout << "mvecfont: " << glyphs.size() << " glyphs, " << data.size() << " bytes, " << unitsPerEm
            << " units per em\n";
  return 0;
}
