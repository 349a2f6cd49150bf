/*
 * Renders a simulation Timeline as one self-contained HTML page. CChart lays out an SVG with a
 * time axis, a row of story steps, one row per lane and a row of event-log marks, and produces
 * matching side labels and a legend of MAC colours. ReportHtml puts together the header table,
 * legend, zoom buttons, labels and chart, then embeds the timeline as JSON and the zoom script.
 * Every SVG element carries its times in data-a and data-b, so the script can reposition
 * everything at any scale. CChart writes into a single stream that Svg appends to.
 */
#include "tools/kdxsim/ReportHtml.h"

#include "tools/kdxsim/LiveView.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace kdx::kdxsim
{

namespace
{

// Geometry of the chart, in pixels.
constexpr int kRow = 26;     // one lane
constexpr int kAxis = 22;    // the time axis at the top
constexpr int kMarkRow = 20; // the steps' row and the events' row
// The story is first drawn across this many pixels; the script's own fit = 1000 / end must agree
// with it.
constexpr double kFitWidth = 1000.0;
// Bar uses this estimate, and the script uses the data-w it produces, to decide whether a label
// fits.
constexpr double kCharWidth = 6.6; // an estimate of a label character's width at the chart's font size

// Each MAC address in its own colour.
constexpr const char* kPalette[] = {"#4e79a7", "#f28e2b", "#59a14f", "#b07aa1", "#76b7b2",
                                    "#edc948", "#ff9da7", "#9c755f", "#e15759", "#bab0ac"};

// Replaces the five characters that are special in HTML text and attribute values; every other
// byte is copied, so UTF-8 text passes through unchanged.
std::string Escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
    {
        switch (c)
        {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Fixed two decimals, so 123.4 becomes "123.40".
std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f", value);
    return text;
}

class CChart
{
  public:
    // Pixels per millisecond: 1000 / max(endMs, 1000). For a 20000 ms story that is 0.05, giving a
    // 1000-pixel chart. A story shorter than a second is scaled as if it lasted one, so 400 ms
    // spans 400 pixels.
    explicit CChart(const Timeline& timeline)
        : m_timeline(timeline),
          m_scale(kFitWidth / static_cast<double>(std::max<int64_t>(timeline.endMs, 1000)))
    {
    }

    std::string Svg();
    std::string Labels();
    std::string Legend();

  private:
    double X(int64_t ms) const { return static_cast<double>(ms) * m_scale; }
    std::string Colour(const LaneInterval& stretch) const;
    // A bar from a to b with its hover text and, when it fits, its label.
    void Bar(int64_t a, int64_t b, int y, int height, const std::string& cssClass, const std::string& fill,
             const std::string& label, const std::string& title);
    // A vertical mark at t from y over height.
    void Mark(int64_t t, int y, int height, const std::string& cssClass, const std::string& title);
    void Axis(int height);
    int Height() const;

    const Timeline& m_timeline;
    double m_scale; // pixels per millisecond as first drawn: the whole story across the chart
    std::ostringstream m_svg;
};

// Axis, steps row, lanes and events row stacked; with five lanes that is 22 + 20 + 130 + 20 = 192
// pixels.
int CChart::Height() const
{
    return kAxis + kMarkRow + static_cast<int>(m_timeline.lanes.size()) * kRow + kMarkRow;
}

// The colour is chosen by the MAC's position in timeline.macs and wraps after ten, matching the
// legend's order. An empty or unlisted MAC gives an empty string, so the bar keeps its CSS colour.
std::string CChart::Colour(const LaneInterval& stretch) const
{
    auto it = std::find(m_timeline.macs.begin(), m_timeline.macs.end(), stretch.mac);
    if (!stretch.mac.empty() && it != m_timeline.macs.end())
    {
        return kPalette[static_cast<size_t>(it - m_timeline.macs.begin()) % std::size(kPalette)];
    }
    return {};
}

// Bars are at least 1 pixel wide. A label is hidden unless the bar is at least its estimated width
// plus 6 pixels: ten characters need 66 + 6 = 72 pixels. Setting y + height / 2 + 4 roughly
// centres the text's baseline in the bar.
void CChart::Bar(int64_t a, int64_t b, int y, int height, const std::string& cssClass,
                 const std::string& fill, const std::string& label, const std::string& title)
{
    m_svg << "<g><title>" << Escape(title) << "</title><rect class=\"" << cssClass << "\" data-a=\"" << a
          << "\" data-b=\"" << b << "\" x=\"" << Number(X(a)) << "\" y=\"" << y << "\" width=\""
          << Number(std::max(X(b) - X(a), 1.0)) << "\" height=\"" << height << "\"";
    if (!fill.empty())
    {
        m_svg << " style=\"fill:" << fill << "\"";
    }
    m_svg << "/>";
    if (!label.empty())
    {
        double width = static_cast<double>(label.size()) * kCharWidth;
        bool fits = X(b) - X(a) >= width + 6;
        m_svg << "<text data-a=\"" << a << "\" data-b=\"" << b << "\" data-w=\"" << Number(width) << "\" x=\""
              << Number(X(a) + 3) << "\" y=\"" << y + height / 2 + 4 << "\""
              << (fits ? "" : " display=\"none\"") << ">" << Escape(label) << "</text>";
    }
    m_svg << "</g>\n";
}

void CChart::Mark(int64_t t, int y, int height, const std::string& cssClass, const std::string& title)
{
    m_svg << "<g><title>" << Escape(title) << "</title><line class=\"" << cssClass << "\" data-a=\"" << t
          << "\" x1=\"" << Number(X(t)) << "\" x2=\"" << Number(X(t)) << "\" y1=\"" << y << "\" y2=\""
          << y + height << "\"/></g>\n";
}

// A story of up to two hours gets a tick every second, and a longer one every minute; a 2500 ms
// story gets ticks at 0, 1000 and 2000. The data-s attribute holds whole seconds for the script's
// modulo test.
void CChart::Axis(int height)
{
    // A tick every second (every minute in a story of hours); the script shows those the zoom leaves room
    // for.
    int64_t every = m_timeline.endMs <= 2 * 3600 * 1000 ? 1000 : 60000;
    m_svg << "<g id=\"axis\">\n";
    for (int64_t t = 0; t <= m_timeline.endMs; t += every)
    {
        m_svg << "<g class=\"tick\" data-s=\"" << t / 1000 << "\"><line data-a=\"" << t << "\" x1=\""
              << Number(X(t)) << "\" x2=\"" << Number(X(t)) << "\" y1=\"" << kAxis - 4 << "\" y2=\"" << height
              << "\"/><text data-a=\"" << t << "\" x=\"" << Number(X(t) + 2) << "\" y=\"" << kAxis - 8
              << "\">" << t / 1000 << "s</text></g>\n";
    }
    m_svg << "</g>\n";
}

// The extra 40 pixels of width leave room for the last tick's label.
std::string CChart::Svg()
{
    int height = Height();
    m_svg << "<svg id=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" data-end=\"" << m_timeline.endMs
          << "\" width=\"" << Number(X(m_timeline.endMs) + 40) << "\" height=\"" << height << "\">\n";
    Axis(height);

    // Lanes start below the axis and the steps row.
    int y = kAxis + kMarkRow;
    for (const Lane& lane : m_timeline.lanes)
    {
        for (const LaneInterval& stretch : lane.intervals)
        {
            std::string title = lane.name + ": " + stretch.label +
                                (stretch.detail.empty() ? "" : ", " + stretch.detail) + " from " +
                                FormatTimeInText(stretch.startMs) + " to " + FormatTimeInText(stretch.endMs);
            std::string state = stretch.state;
            // A state of several words becomes a single CSS class: "not cloned" becomes
            // "not-cloned", matching rect.clone.not-cloned in the style.
            std::replace(state.begin(), state.end(), ' ', '-');
            // Bars are inset 3 pixels at the top and bottom of their row, and their classes
            // combine the lane's kind and state for the style sheet.
            Bar(stretch.startMs, stretch.endMs, y + 3, kRow - 6, lane.kind + " " + state, Colour(stretch),
                stretch.label, title);
        }
        for (const TimeMark& mark : lane.marks)
        {
            Mark(mark.timeMs, y, kRow, "mark " + mark.kind, FormatTimeInText(mark.timeMs) + " " + mark.text);
        }
        y += kRow;
    }

    // The bands across the adapter lanes where two running adapters carried one address.
    int adapterLanes = static_cast<int>(std::count_if(m_timeline.lanes.begin(), m_timeline.lanes.end(),
                                                      [](const Lane& l) { return l.kind == "adapter"; }));
    for (const DuplicateMac& duplicate : m_timeline.duplicates)
    {
        std::string names;
        for (const std::string& name : duplicate.adapters)
        {
            names += (names.empty() ? "\"" : ", \"") + name + "\"";
        }
        std::string title = "two adapters shared MAC " + duplicate.mac + " from " +
                            FormatTimeInText(duplicate.startMs) + " to " + FormatTimeInText(duplicate.endMs) +
                            " (" + std::to_string(duplicate.endMs - duplicate.startMs) + " ms): " + names;
        // With no fill and no label, the band's look comes entirely from rect.duplicate; the
        // script widens it to at least 3 pixels.
        Bar(duplicate.startMs, duplicate.endMs, kAxis + kMarkRow, adapterLanes * kRow, "duplicate", "", "",
            title);
    }

    int stepsY = kAxis;
    for (const TimeMark& step : m_timeline.steps)
    {
        // Failed steps last, so that they are drawn over the others.
        if (!step.failed)
        {
            Mark(step.timeMs, stepsY, kMarkRow, "mark " + step.kind,
                 FormatTimeInText(step.timeMs) + " " + step.text);
        }
    }
    for (const TimeMark& step : m_timeline.steps)
    {
        if (step.failed)
        {
            // A failed step's mark runs from the steps row to the bottom of the chart, across
            // every lane.
            Mark(step.timeMs, stepsY, height - stepsY, "mark failed",
                 FormatTimeInText(step.timeMs) + " " + step.text);
        }
    }
    // The events row sits directly below the last lane.
    int eventsY = kAxis + kMarkRow + static_cast<int>(m_timeline.lanes.size()) * kRow;
    for (const TimeMark& event : m_timeline.events)
    {
        Mark(event.timeMs, eventsY + 2, kMarkRow - 4, "mark event " + event.kind,
             FormatTimeInText(event.timeMs) + " " + event.kind + ": " + event.text);
    }
    m_svg << "</svg>\n";
    return m_svg.str();
}

// Each div's height repeats kAxis, kMarkRow or kRow, so each label lines up beside its SVG row.
std::string CChart::Labels()
{
    std::ostringstream out;
    out << "<div class=\"labels\"><div style=\"height:" << kAxis
        << "px\"></div><div class=\"label\" style=\"height:" << kMarkRow << "px\">story steps</div>\n";
    for (const Lane& lane : m_timeline.lanes)
    {
        out << "<div class=\"label\" style=\"height:" << kRow << "px;line-height:" << kRow << "px\" title=\""
            << Escape(lane.name) << "\">" << Escape(lane.name) << "</div>\n";
    }
    out << "<div class=\"label\" style=\"height:" << kMarkRow << "px\">event log</div></div>\n";
    return out.str();
}

// Uses the same i % palette size as Colour, so swatch i shows the colour of the bars for macs[i].
std::string CChart::Legend()
{
    std::ostringstream out;
    out << "<p class=\"legend\">";
    for (size_t i = 0; i < m_timeline.macs.size(); ++i)
    {
        out << "<span><span class=\"swatch\" style=\"background:" << kPalette[i % std::size(kPalette)]
            << "\"></span>" << Escape(m_timeline.macs[i]) << "</span> ";
    }
    out << "<span><span class=\"swatch dup\"></span>shared MAC address</span> "
           "<span><span class=\"swatch fail\"></span>failed step</span></p>\n";
    return out.str();
}

// The JSON inside a script element: no character that ends the element or starts markup.
std::string ScriptSafe(const std::string& json)
{
    std::string out;
    for (char c : json)
    {
        switch (c)
        {
            case '<':
                out += "\\u003c";
                break;
            case '>':
                out += "\\u003e";
                break;
            case '&':
                out += "\\u0026";
                break;
            default:
                out += c;
        }
    }
    return out;
}

constexpr char kStyle[] = R"(/*<![CDATA[*/
body{font:14px sans-serif;margin:16px;color:#222}
h1{font-size:20px;margin:0 0 8px}
table.head td{padding:1px 12px 1px 0}
.dupline{font-weight:bold}
.dupline.bad{color:#c0392b}
.tools button{margin-right:6px}
.frame{display:flex;border:1px solid #ccc;margin-top:8px}
.labels{flex:none;width:280px;border-right:1px solid #ccc;background:#fafafa}
.label{padding:0 6px;font-size:12px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis;box-sizing:border-box}
.scroll{overflow-x:auto;flex:1}
svg text{font-size:11px;fill:#111;pointer-events:none;paint-order:stroke;stroke:#fff;stroke-width:3px;stroke-linejoin:round}
.tick text{stroke:none}
.tick line{stroke:#e4e4e4}
.tick text{fill:#777}
rect.absent{fill:#f2f2f2}
rect.disabled{fill:#c9c9c9}
rect.service.stopped,rect.clone.not-cloned,rect.tray.none{fill:#e6e6e6}
rect.service.starting,rect.service.stopping,rect.clone.waiting{fill:#f3d27a}
rect.service.running,rect.tray.icon{fill:#8fd19e}
rect.service.crashed{fill:#e15759}
rect.duplicate{fill:rgba(220,30,30,.28);stroke:#c0392b;stroke-width:1}
line.mark{stroke:#555;stroke-width:1.5}
line.mark.expect{stroke:#3a7}
line.mark.failed{stroke:#d00;stroke-width:3}
line.mark.restart{stroke:#222;stroke-width:2;stroke-dasharray:3 2}
line.mark.balloon{stroke:#8a2be2;stroke-width:3}
line.event.info{stroke:#4e79a7}
line.event.warning{stroke:#e8a33d;stroke-width:2}
line.event.error{stroke:#d00;stroke-width:2}
.legend .swatch{display:inline-block;width:12px;height:12px;margin:0 4px -2px 10px;border:1px solid #999}
.legend .swatch.dup{background:rgba(220,30,30,.28);border-color:#c0392b}
.legend .swatch.fail{background:#d00}
.hint{color:#666;font-size:12px}
/*]]>*/)";

// The zoom: from the whole story across the chart down to five seconds over 250 pixels. Every element
// carries its time in data-a (and its end in data-b); a zoom moves them, and shows a label only where it
// fits and an axis tick only where there is room for it.
constexpr char kScript[] = R"(//<![CDATA[
(function () {
  var svg = document.getElementById('chart');
  var end = Math.max(+svg.getAttribute('data-end'), 1000);
  var fit = 1000 / end, most = Math.max(250 / 5000, fit), scale = fit;
  var steps = [1, 2, 5, 10, 30, 60, 300, 600, 1800, 3600];
  function draw(s) {
    scale = Math.min(Math.max(s, fit), most);
    svg.setAttribute('width', (end * scale + 40).toFixed(2));
    var all = svg.querySelectorAll('[data-a]');
    for (var i = 0; i < all.length; i++) {
      var e = all[i], a = +e.getAttribute('data-a') * scale;
      if (e.tagName === 'line') { e.setAttribute('x1', a); e.setAttribute('x2', a); continue; }
      if (e.tagName === 'rect') {
        e.setAttribute('x', a);
        e.setAttribute('width', Math.max(+e.getAttribute('data-b') * scale - a, e.getAttribute('class') === 'duplicate' ? 3 : 1));
        continue;
      }
      e.setAttribute('x', a + (e.hasAttribute('data-b') ? 3 : 2));
      if (e.hasAttribute('data-b')) {
        var room = +e.getAttribute('data-b') * scale - a;
        e.setAttribute('display', room >= +e.getAttribute('data-w') + 6 ? 'inline' : 'none');
      }
    }
    var every = steps[steps.length - 1];
    for (var k = 0; k < steps.length; k++) { if (steps[k] * 1000 * scale >= 40) { every = steps[k]; break; } }
    var ticks = svg.querySelectorAll('.tick');
    for (var j = 0; j < ticks.length; j++) {
      ticks[j].setAttribute('display', (+ticks[j].getAttribute('data-s')) % every === 0 ? 'inline' : 'none');
    }
    document.getElementById('zoom').textContent = (1 / scale).toFixed(1) + ' ms per pixel';
  }
  document.getElementById('whole').onclick = function () { draw(fit); };
  document.getElementById('out').onclick = function () { draw(scale / 2); };
  document.getElementById('in').onclick = function () { draw(scale * 2); };
  document.getElementById('waits').onclick = function () { draw(most); };
  draw(fit);
})();
//]]>)";

} // namespace

// The count is added when there was more than one episode, or a single one lasting 0 ms, so that a
// zero total still shows it happened. Two episodes totalling 340 ms give "...for 340 ms (2
// times)".
std::string DuplicateMacSentence(const Timeline& timeline)
{
    std::string text =
        "two adapters shared a MAC address for " + std::to_string(timeline.duplicateMs) + " ms";
    size_t times = timeline.duplicates.size();
    if (times > 1 || (times == 1 && timeline.duplicateMs == 0))
    {
        text += " (" + std::to_string(times) + (times == 1 ? " time" : " times") + ")";
    }
    return text;
}

// ordered_json keeps keys in insertion order; the marks lambda serves for lane marks, steps and
// events alike.
nlohmann::ordered_json TimelineJson(const Timeline& timeline)
{
    auto marks = [](const std::vector<TimeMark>& list)
    {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const TimeMark& mark : list)
        {
            out.push_back(
                {{"t", mark.timeMs}, {"kind", mark.kind}, {"text", mark.text}, {"failed", mark.failed}});
        }
        return out;
    };
    nlohmann::ordered_json json;
    json["end_ms"] = timeline.endMs;
    json["duplicate_mac_ms"] = timeline.duplicateMs;
    json["lanes"] = nlohmann::ordered_json::array();
    for (const Lane& lane : timeline.lanes)
    {
        nlohmann::ordered_json intervals = nlohmann::ordered_json::array();
        for (const LaneInterval& stretch : lane.intervals)
        {
            intervals.push_back({{"from", stretch.startMs},
                                 {"to", stretch.endMs},
                                 {"state", stretch.state},
                                 {"label", stretch.label},
                                 {"mac", stretch.mac},
                                 {"detail", stretch.detail}});
        }
        json["lanes"].push_back({{"kind", lane.kind},
                                 {"name", lane.name},
                                 {"intervals", intervals},
                                 {"marks", marks(lane.marks)}});
    }
    json["duplicates"] = nlohmann::ordered_json::array();
    for (const DuplicateMac& duplicate : timeline.duplicates)
    {
        json["duplicates"].push_back({{"from", duplicate.startMs},
                                      {"to", duplicate.endMs},
                                      {"mac", duplicate.mac},
                                      {"adapters", duplicate.adapters}});
    }
    json["steps"] = marks(timeline.steps);
    json["events"] = marks(timeline.events);
    return json;
}

// The order matters. The script runs as soon as it is parsed and looks up the chart, buttons and
// zoom span by id, so it must come after them.
std::string ReportHtml(const Timeline& timeline, const ReportHeader& header)
{
    CChart chart(timeline);
    std::ostringstream out;
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n<title>kdxsim: "
        << Escape(header.story) << "</title>\n<style>" << kStyle << "</style>\n</head>\n<body>\n";
    out << "<h1>kdxsim: " << Escape(header.story) << "</h1>\n<table class=\"head\">\n"
        << "<tr><td>machine</td><td>" << Escape(header.machine) << "</td></tr>\n"
        << "<tr><td>story</td><td>" << Escape(header.story) << ", " << timeline.steps.size() << " steps, "
        << Escape(header.pace) << ", ended at " << FormatTimeInText(timeline.endMs) << "</td></tr>\n"
        << "<tr><td>outcome</td><td>"
        << (header.failedSteps == 0 ? std::string("every step held")
                                    : std::to_string(header.failedSteps) + " step(s) failed")
        << "</td></tr>\n"
        << "<tr><td>network</td><td class=\"dupline" << (timeline.duplicates.empty() ? "" : " bad") << "\">"
        << Escape(DuplicateMacSentence(timeline)) << "</td></tr>\n</table>\n";
    out << chart.Legend();
    out << "<div class=\"tools\"><button type=\"button\" id=\"whole\">whole story</button>"
           "<button type=\"button\" id=\"out\">zoom out</button><button type=\"button\" id=\"in\">zoom "
           "in</button>"
           "<button type=\"button\" id=\"waits\">5-second waits</button><span id=\"zoom\" "
           "class=\"hint\"></span>"
           "</div>\n";
    out << "<div class=\"frame\">\n"
        << chart.Labels() << "<div class=\"scroll\">\n"
        << chart.Svg() << "</div>\n</div>\n";
    out << "<p class=\"hint\">Hover over a bar or a mark for its text and times. Adapter bars: the MAC "
           "address "
           "the adapter carries, in that address's colour; grey: present and disabled; pale: absent.</p>\n";
    // The application/json type keeps the browser from running the data; it is embedded for
    // readers of the page, not for the zoom script.
    out << "<script type=\"application/json\" id=\"timeline\">" << ScriptSafe(TimelineJson(timeline).dump())
        << "</script>\n";
    out << "<script>" << kScript << "</script>\n</body>\n</html>\n";
    return out.str();
}

} // namespace kdx::kdxsim
