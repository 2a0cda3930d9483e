/*
 * Composes the temperature of a pixel from a stack of layers: the bottom layer gives a value
 * everywhere, and each layer above either replaces what lies below it or, as a cone, blends with
 * it. Builder methods return changed copies, so a scene can be extended without disturbing the one
 * it came from. A pixel can be computed from scratch with Temperature, or frame by frame: Locate
 * fixes the moving layers' positions once, MovedTemperature answers for pixels they affect, and
 * StillTemperature covers the others. The two routes agree only while both go through the same
 * Position, Covers, Own and Over rules.
 */
#include "Scene.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Distance of pixel p's centre from (cx, cy), in image heights (cx in widths, cy in heights).
double Distance(const ScenePoint& p, double cx, double cy) {
    // Both axes are divided by the height, so a disc stays round whatever the aspect ratio. In a
    // 160 x 120 image, cx = 0.5 becomes 0.5 * 160 / 120 = 0.667 heights.
    const double h = p.height;
    const double dx = (p.x + 0.5) / h - cx * p.width / h;
    const double dy = (p.y + 0.5) / h - cy;
    return std::sqrt(dx * dx + dy * dy);
}

// Whether pixel p lies in the disc at (cx, cy) of the given radius, all in image heights.
bool InDisc(const ScenePoint& p, double cx, double cy, double radius) { return Distance(p, cx, cy) <= radius; }

// The temperature of a cone at p over the temperature below it.
double Cone(const ScenePoint& p, double cx, double cy, double radius, double peak, double below) {
    const double d = Distance(p, cx, cy);
    // The rim test comes first, so a zero radius never reaches the division. With peak 100, 20
    // below and radius 0.2, a distance of 0.05 gives 100 - 80 * 0.25 = 80.
    return d >= radius ? below : peak + (below - peak) * d / radius;
}

// The pixels i of n whose centres i + 0.5 lie between lo and hi, with a pixel to spare on either
// side for rounding; all of them when the bounds are not numbers.
void Span(double lo, double hi, int32_t n, int32_t* first, int32_t* end) {
    // Written as a negation because comparisons with NaN are false; a plain lo > hi would let NaN
    // through to the integer casts.
    if (!(lo <= hi)) {
        *first = 0;
        *end = n;
        return;
    }
    // Clamping happens in double, before the cast, since converting an out-of-range double to
    // int32_t is undefined. The end is exclusive: lo = 10.2 and hi = 12.7 give 8 to 15, around the
    // exact pixels 10 to 12. A span wholly outside the image comes out empty.
    const double limit = static_cast<double>(n);
    *first = static_cast<int32_t>(std::min(std::max(std::floor(lo - 0.5) - 1.0, 0.0), limit));
    *end = static_cast<int32_t>(std::min(std::max(std::ceil(hi - 0.5) + 2.0, 0.0), limit));
}

}  // namespace

Scene::Scene() : Scene(Layer(Kind::uniform, 20.0)) {}

Scene::Scene(Field field) : Scene(Layer(Kind::field)) { m_layers.front().field = std::move(field); }

// The moving count is read from m_layers.front(), so m_layers must be declared before m_moving in
// the class.
Scene::Scene(Layer base) : m_layers{std::move(base)}, m_moving(m_layers.front().Moves() ? 1 : 0) {}

Scene Scene::With(Layer layer) const {
    Scene s = *this;
    // The size before push_back is the index the new layer is about to get. Only the first moving
    // layer records it; when the base already moves, the count is not zero and m_lowestMoving is
    // left alone.
    if (layer.Moves() && s.m_moving++ == 0) s.m_lowestMoving = s.m_layers.size();
    s.m_layers.push_back(std::move(layer));
    return s;
}

Scene Scene::Uniform(double celsius) { return Scene(Layer(Kind::uniform, celsius)); }

Scene Scene::Gradient(double left, double right) { return Scene(Layer(Kind::gradient, left, right)); }

Scene Scene::VerticalGradient(double top, double bottom) {
    return Scene(Layer(Kind::verticalGradient, top, bottom));
}

Scene Scene::MovingObject(const Scene& background, double celsius, double cy, double radius, double speed) {
    Layer l{Kind::crossingDisc};
    // The spot's cx stays 0 because a crossing layer takes its horizontal centre from
    // CrossingCentre at each moment.
    l.spot = {0.0, cy, radius, celsius};
    l.speed = speed;
    return background.With(std::move(l));
}

Scene Scene::MovingPeak(const Scene& background, double celsius, double cy, double radius, double speed) {
    Layer l{Kind::crossingPeak};
    l.spot = {0.0, cy, radius, celsius};
    l.speed = speed;
    return background.With(std::move(l));
}

Scene Scene::Conveyor(const Scene& background, const Load& load) {
    Layer l{Kind::conveyor};
    l.load = load;
    return background.With(std::move(l));
}

Scene Scene::WithSpot(const Spot& spot) const {
    Layer l{Kind::spot};
    l.spot = spot;
    return With(std::move(l));
}

Scene Scene::WithPeak(const Spot& spot) const {
    Layer l{Kind::peak};
    l.spot = spot;
    return With(std::move(l));
}

Scene Scene::WithBox(const Box& box, double top, double bottom) const {
    Layer l{Kind::box, top, bottom};
    l.box = box;
    return With(std::move(l));
}

Scene Scene::WithSwingingSpot(const Spot& spot, double amplitude, double period) const {
    Layer l{Kind::swingingDisc};
    l.spot = spot;
    l.amplitude = amplitude;
    l.period = period;
    return With(std::move(l));
}

Scene Scene::WithSurface(double emissivity, double surroundings) const {
    // Adds no layer: the two surface values travel with the copy, and the temperature methods here
    // don't read them.
    Scene s = *this;
    s.m_emissivity = emissivity;
    s.m_surroundings = surroundings;
    return s;
}

double Scene::CrossingCentre(double seconds, double radius, double speed, int32_t width, int32_t height) {
    // The object enters at the left edge and leaves at the right; the crossing then repeats.
    const double margin = radius * height / width;
    // One cycle is the image width plus a margin on both sides, so the object is just out of sight
    // when it wraps. For radius 0.2 in 160 x 120 the margin is 0.15 and the cycle 1.3; at speed
    // 0.5 the centre is at 0.35 after one second and back at -0.15 after 2.6.
    const double travelled = std::fmod(speed * seconds, 1.0 + 2.0 * margin);
    return travelled - margin;
}

double Scene::SwingCentre(const Spot& spot, double amplitude, double period, double seconds) {
    constexpr double kTwoPi = 6.283185307179586;
    return spot.cx + amplitude * std::sin(kTwoPi * seconds / period);
}

double Scene::Base(const Layer& l, const ScenePoint& p) {
    switch (l.kind) {
        case Kind::field: return l.field(p);
        case Kind::gradient: {
            // Dividing by width - 1 makes the last column reach the right-hand value exactly: 20
            // to 40 over five columns gives 25 at x = 1. A one-pixel-wide image would divide by
            // zero, so it takes the left value.
            const double u = p.width > 1 ? static_cast<double>(p.x) / (p.width - 1) : 0.0;
            return l.from + (l.to - l.from) * u;
        }
        case Kind::verticalGradient: {
            const double v = p.height > 1 ? static_cast<double>(p.y) / (p.height - 1) : 0.0;
            return l.from + (l.to - l.from) * v;
        }
        default: return l.from;
    }
}

bool Scene::Covers(const Layer& l, const ScenePoint& p, double position) {
    const Spot& s = l.spot;
    switch (l.kind) {
        case Kind::spot: return InDisc(p, s.cx, s.cy, s.radius);
        // Strict, unlike the discs, to match Cone, which already returns the value below at the
        // rim.
        case Kind::peak: return Distance(p, s.cx, s.cy) < s.radius;
        case Kind::crossingDisc:
        case Kind::swingingDisc: return InDisc(p, position, s.cy, s.radius);
        case Kind::crossingPeak: return Distance(p, position, s.cy) < s.radius;
        case Kind::box: {
            const Box& b = l.box;
            const double u = (p.x + 0.5) / p.width;
            const double v = (p.y + 0.5) / p.height;
            return !(u < b.left || u > b.right || v < b.top || v > b.bottom);
        }
        case Kind::conveyor: {
            const Load& load = l.load;
            const bool down = load.direction == Load::down;
            // Pixel centres in fractions of the image, along and across the belt.
            const double along = down ? (p.y + 0.5) / p.height : (p.x + 0.5) / p.width;
            const double across = down ? (p.x + 0.5) / p.width : (p.y + 0.5) / p.height;
            // v runs from 0 at the leading edge to 1 at the trailing one: with position 0.5 and
            // length 0.2, a pixel at 0.4 has v = 0.5. Own must use the same mapping.
            const double v = (position - along) / load.length;
            const double u = (across - load.from) / (load.to - load.from);
            return !(v < 0 || v > 1 || u < 0 || u > 1);
        }
        default: return true;
    }
}

double Scene::Own(const Layer& l, const ScenePoint& p, double position) {
    // Meaningful only where Covers holds for the same position; cones are handled in Over because
    // their value depends on what lies below.
    switch (l.kind) {
        case Kind::box: {
            const Box& b = l.box;
            const double v = (p.y + 0.5) / p.height;
            // A box without height would divide by zero, so it takes its top value. With top 0.2
            // and bottom 0.6, v = 0.3 lies a quarter of the way down.
            const double along = b.bottom > b.top ? (v - b.top) / (b.bottom - b.top) : 0.0;
            return l.from + (l.to - l.from) * along;
        }
        case Kind::conveyor: {
            const Load& load = l.load;
            const bool down = load.direction == Load::down;
            const double along = down ? (p.y + 0.5) / p.height : (p.x + 0.5) / p.width;
            const double across = down ? (p.x + 0.5) / p.width : (p.y + 0.5) / p.height;
            return load.surface((across - load.from) / (load.to - load.from), (position - along) / load.length);
        }
        default: return l.spot.temperature;
    }
}

double Scene::Over(const Layer& l, const ScenePoint& p, double below, double position) {
    const Spot& s = l.spot;
    switch (l.kind) {
        case Kind::peak: return Cone(p, s.cx, s.cy, s.radius, s.temperature, below);
        case Kind::crossingPeak: return Cone(p, position, s.cy, s.radius, s.temperature, below);
        default: return Covers(l, p, position) ? Own(l, p, position) : below;
    }
}

double Scene::Position(const Layer& l, double seconds, int32_t width, int32_t height) {
    switch (l.kind) {
        case Kind::crossingDisc:
        case Kind::crossingPeak: return CrossingCentre(seconds, l.spot.radius, l.speed, width, height);
        case Kind::swingingDisc: return SwingCentre(l.spot, l.amplitude, l.period, seconds);
        // This is the leading edge, in fractions of the image along the belt: 0 at the moment of
        // entering and, for a positive speed, negative before it.
        case Kind::conveyor: return l.load.speed * (seconds - l.load.enters);
        default: return 0.0;
    }
}

// The rectangle has exclusive right and bottom ends and may be slightly larger than the shape, so
// a pixel inside it still needs the Covers test.
void Scene::Bounds(const Layer& l, double position, int32_t width, int32_t height, Place* place) {
    place->position = position;
    const double w = width, h = height;
    if (l.kind == Kind::conveyor) {
        // The load lies between its leading edge and a length behind it, and between its sides.
        const Load& load = l.load;
        const double behind = position - load.length;
        const double alongLo = std::min(position, behind), alongHi = std::max(position, behind);
        const double acrossLo = std::min(load.from, load.to), acrossHi = std::max(load.from, load.to);
        const bool down = load.direction == Load::down;
        const double along = down ? h : w, across = down ? w : h;
        // The pointers map along and across to rows and columns, so one pair of Span calls serves
        // both belt directions.
        int32_t* alongFirst = down ? &place->top : &place->left;
        int32_t* alongEnd = down ? &place->bottom : &place->right;
        int32_t* acrossFirst = down ? &place->left : &place->top;
        int32_t* acrossEnd = down ? &place->right : &place->bottom;
        Span(alongLo * along, alongHi * along, down ? height : width, alongFirst, alongEnd);
        Span(acrossLo * across, acrossHi * across, down ? width : height, acrossFirst, acrossEnd);
        return;
    }
    // A field can change anywhere, so it claims the whole image.
    if (l.kind == Kind::field) {
        *place = Place{position, 0, 0, width, height};
        return;
    }
    // A disc or cone: its centre in pixels, its radius in image heights.
    const double r = l.spot.radius * h;
    // The same r serves both axes because the radius is in heights. For 160 x 120, position 0.5
    // and radius 0.1, the span is taken from 68 to 92.
    Span(position * w - r, position * w + r, width, &place->left, &place->right);
    Span(l.spot.cy * h - r, l.spot.cy * h + r, height, &place->top, &place->bottom);
}

double Scene::Temperature(const ScenePoint& p) const {
    double t = Base(m_layers.front(), p);
    for (size_t k = 1; k < m_layers.size(); ++k) {
        const Layer& l = m_layers[k];
        // The position is worked out anew for every pixel, which is the cost that Locate and
        // Evaluate avoid.
        t = Over(l, p, t, l.Moves() ? Position(l, p.seconds, p.width, p.height) : 0.0);
    }
    return t;
}

double Scene::Evaluate(const ScenePoint& p, const Place* places) const {
    double t = Base(m_layers.front(), p);
    // Slot 0 of places belongs to the base when it moves, as Locate fills the slots from the
    // bottom layer up; k then advances once per moving layer.
    size_t k = m_layers.front().Moves() ? 1 : 0;
    for (size_t n = 1; n < m_layers.size(); ++n) {
        const Layer& l = m_layers[n];
        if (!l.Moves())
            t = Over(l, p, t, 0.0);
        else if (places != nullptr)
            t = Over(l, p, t, places[k++].position);
    }
    return t;
}

// Without places the moving layers above the base are skipped; the base itself is always
// evaluated.
double Scene::StillTemperature(const ScenePoint& p) const { return Evaluate(p, nullptr); }

// The caller provides room for one Place per moving layer, the base included.
void Scene::Locate(double seconds, int32_t width, int32_t height, Place* places) const {
    for (const Layer& l : m_layers)
        if (l.Moves()) Bounds(l, Position(l, seconds, width, height), width, height, places++);
}

// False means that no moving layer affects this pixel, so StillTemperature holds for it; *t is
// then left untouched.
bool Scene::MovedTemperature(const ScenePoint& p, const Place* places, double* t) const {
    if (m_moving == 0) return false;
    // From the top down to the lowest moving layer, the first layer with something of its own at p
    // decides: an opaque one hides all below it. Through a cone, or down to a Field at the bottom,
    // the whole stack counts.
    bool whole = m_lowestMoving == 0;
    size_t k = m_moving;
    // Stopping above 0 keeps the base out of the loop and the unsigned index from wrapping.
    for (size_t n = m_layers.size() - 1; n > 0 && n >= m_lowestMoving; --n) {
        const Layer& l = m_layers[n];
        // The slot is consumed before the Covers test, even for a layer that misses the pixel;
        // otherwise the layers below would read the wrong positions.
        const double position = l.Moves() ? places[--k].position : 0.0;
        if (!Covers(l, p, position)) continue;
        if (!l.Opaque()) {
            whole = true;
            break;
        }
        // A still opaque layer on top hides any movement beneath it.
        if (!l.Moves()) return false;
        *t = Own(l, p, position);
        return true;
    }
    if (!whole) return false;
    *t = Evaluate(p, places);
    return true;
}
