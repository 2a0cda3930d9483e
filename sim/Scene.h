// What the virtual camera looks at: a temperature for every pixel position and time, seen through
// one emissivity with reflected surroundings of one temperature. Scenes are given in terms of the
// image (fractions of its width and height), so the same scene fits every layout.
//
// A scene is a stack of layers, the first at the bottom: a background, then pieces painted over
// it. Most layers stand still. A moving one (MovingObject, MovingPeak, Conveyor, WithSwingingSpot,
// and a Field of its own, which may depend on time) changes at any time only the pixels of a
// bounding box around it, so a renderer can work out the still scene once and, frame by frame,
// only the pixels that something moves over (Locate, and Temperature with places).
#ifndef IMGPROC_SIM_SCENE_H
#define IMGPROC_SIM_SCENE_H

#include <cstdint>
#include <functional>
#include <vector>

struct ScenePoint {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    double seconds;  // time on the camera's frame clock
};

class Scene {
public:
    using Field = std::function<double(const ScenePoint& p)>;

    // A disc, centred at fractions (cx, cy) of the image, with a radius in fractions of its height.
    struct Spot {
        double cx;
        double cy;
        double radius;
        double temperature;
    };

    // 20 degrees C everywhere.
    Scene();
    explicit Scene(Field field);

    static Scene Uniform(double celsius);
    // From `left` in the first column to `right` in the last, the same in every row.
    static Scene Gradient(double left, double right);
    // A disc at `celsius` that crosses the image from left to right at `speed` image widths per
    // second, starting at the left edge at time 0 and starting again when it has left the image.
    static Scene MovingObject(const Scene& background, double celsius, double cy, double radius, double speed);
    // A cone that crosses the image like MovingObject: `celsius` at its centre, changing linearly
    // to the background at its radius, so that its hottest (or coldest) point is its centre.
    static Scene MovingPeak(const Scene& background, double celsius, double cy, double radius, double speed);
    // The centre, in fractions of the image width, of an object of MovingObject or MovingPeak at a time.
    static double CrossingCentre(double seconds, double radius, double speed, int32_t width, int32_t height);
    // Goods on a conveyor that runs down the image (top to bottom) or across it (left to right).
    // Lengths are fractions of the image along the belt's direction (heights for down, widths for
    // right) and across it.
    struct Load {
        enum Direction { down, right };
        Direction direction;
        double speed;   // along the belt, image lengths per second
        double enters;  // time (s) at which the load's leading edge reaches the image's first line
        double length;  // along the belt
        double from;    // across the belt: the load lies between these fractions
        double to;
        // The load's surface temperature at (across, along), both 0..1 over the load; along is 0
        // at the leading edge.
        std::function<double(double across, double along)> surface;
    };
    // This scene with the load carried over it once.
    static Scene Conveyor(const Scene& background, const Load& load);
    // This scene with discs painted over it, the later on top.
    Scene WithSpot(const Spot& spot) const;
    // This scene with a cone over it: spot.temperature at the centre, the scene below at the radius.
    Scene WithPeak(const Spot& spot) const;

    // From `top` in the first row to `bottom` in the last, the same in every column.
    static Scene VerticalGradient(double top, double bottom);
    // A rectangle between fractions of the image (left and right of its width, top and bottom of
    // its height), its edges included.
    struct Box {
        double left;
        double top;
        double right;
        double bottom;
    };
    // This scene with a box painted over it, `top` at its upper edge changing linearly to `bottom`
    // at its lower one.
    Scene WithBox(const Box& box, double top, double bottom) const;
    // This scene with a disc over it that swings from side to side: its centre is at
    // spot.cx + amplitude * sin(2 pi t / period), amplitude in fractions of the image width.
    Scene WithSwingingSpot(const Spot& spot, double amplitude, double period) const;
    // The centre, in fractions of the image width, of a disc of WithSwingingSpot at a time.
    static double SwingCentre(const Spot& spot, double amplitude, double period, double seconds);

    // The surface: its emissivity and the temperature of the surroundings it reflects.
    Scene WithSurface(double emissivity, double surroundings) const;

    double Temperature(const ScenePoint& p) const;
    double Emissivity() const { return m_emissivity; }
    double Surroundings() const { return m_surroundings; }

    // Where a moving layer is at one time: its position (the centre of a disc or cone in
    // fractions of the image width, the leading edge of a load in image lengths along the belt),
    // and the pixels it may change then, columns [left, right) and rows [top, bottom).
    struct Place {
        double position;
        int32_t left;
        int32_t top;
        int32_t right;
        int32_t bottom;
    };
    size_t MovingLayers() const { return m_moving; }
    // The places of the moving layers at a time, lowest first, into MovingLayers() entries.
    void Locate(double seconds, int32_t width, int32_t height, Place* places) const;
    // The temperature at p with every moving layer left out (a Field taken at p.seconds).
    double StillTemperature(const ScenePoint& p) const;
    // Whether the moving layers at these places may change the temperature at p (p.seconds still
    // reaches a Field), and if so the temperature there.
    bool MovedTemperature(const ScenePoint& p, const Place* places, double* t) const;

private:
    // The moving kinds come last.
    enum class Kind {
        uniform,
        gradient,
        verticalGradient,
        spot,
        peak,
        box,
        field,
        crossingDisc,
        crossingPeak,
        swingingDisc,
        conveyor
    };
    struct Layer {
        explicit Layer(Kind k, double first = 0.0, double last = 0.0) : kind(k), from(first), to(last) {}

        Kind kind;
        double from;             // uniform; the gradients and the box from their first row or column
        double to;               // the gradients and the box to their last
        Spot spot{};             // discs and cones; a crossing one uses cy, radius and temperature
        Box box{};
        double speed = 0.0;      // crossing discs and cones
        double amplitude = 0.0;  // swinging discs
        double period = 0.0;
        Load load{};
        Field field;

        bool Moves() const { return kind >= Kind::field; }
        // What is below shows through a cone.
        bool Opaque() const { return kind != Kind::peak && kind != Kind::crossingPeak; }
    };

    explicit Scene(Layer base);
    Scene With(Layer layer) const;
    static double Base(const Layer& layer, const ScenePoint& p);
    // Whether a layer over p shows something of its own at p (it passes on what is below it
    // everywhere else), and what an opaque one shows there.
    static bool Covers(const Layer& layer, const ScenePoint& p, double position);
    static double Own(const Layer& layer, const ScenePoint& p, double position);
    static double Over(const Layer& layer, const ScenePoint& p, double below, double position);
    double Evaluate(const ScenePoint& p, const Place* places) const;
    static double Position(const Layer& layer, double seconds, int32_t width, int32_t height);
    static void Bounds(const Layer& layer, double position, int32_t width, int32_t height, Place* place);

    std::vector<Layer> m_layers;
    size_t m_moving = 0;
    size_t m_lowestMoving = 0;  // the index of the lowest moving layer, if there is one
    double m_emissivity = 1.0;
    double m_surroundings = 20.0;
};

#endif
