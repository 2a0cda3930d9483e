/*
 * Field-by-field comparisons that decide how much a reload disturbs. MonitorService::Reload asks
 * SameService first, and a difference there restarts everything; then, for each running camera,
 * SameDevice decides whether its worker is kept, and SameAnalysis whether a kept worker needs new
 * settings. A field added to one of these structs has to be added to its comparison too, or a
 * change to it goes unnoticed.
 */
#include "MonitorConfig.h"

#include <algorithm>

namespace {

// NaN stands for a limit that is not set, and NaN == NaN is false. With a plain ==, an alarm with
// above 60 and no below would differ from itself, and its camera would be reconfigured at each
// reload.
bool SameFloat(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

bool SameRect(const tcap_rect& a, const tcap_rect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

bool SameGeometry(const tcap_geometry& a, const tcap_geometry& b) {
    return a.distortion == b.distortion && a.rotation == b.rotation && a.mirror == b.mirror && SameRect(a.zoom, b.zoom);
}

bool SameScene(const SceneConfig& a, const SceneConfig& b) {
    const auto sameDiscs = [](const SceneConfig::Disc& x, const SceneConfig::Disc& y) {
        return x.x == y.x && x.y == y.y && x.radius == y.radius && x.celsius == y.celsius;
    };
    const auto sameCrossing = [](const SceneConfig::Crossing& x, const SceneConfig::Crossing& y) {
        return x.y == y.y && x.radius == y.radius && x.celsius == y.celsius && x.speed == y.speed;
    };
    // The sizes come first because this form of std::equal takes its length from the first list: 3
    // discs against 2 would read past the end. Order counts, so the same discs in another order
    // are another scene.
    return a.room == b.room && a.background == b.background && a.discs.size() == b.discs.size() &&
           a.crossing.size() == b.crossing.size() &&
           std::equal(a.discs.begin(), a.discs.end(), b.discs.begin(), sameDiscs) &&
           std::equal(a.crossing.begin(), a.crossing.end(), b.crossing.begin(), sameCrossing);
}

}  // namespace

bool AlarmConfig::operator==(const AlarmConfig& o) const {
    return SameFloat(above, o.above) && SameFloat(below, o.below) && hysteresis == o.hysteresis &&
           minDuration == o.minDuration && output == o.output && snapshot == o.snapshot;
}

// The where text is left out: an area that only moved to another line measures the same.
bool AreaConfig::operator==(const AreaConfig& o) const {
    return name == o.name && SameRect(rect, o.rect) && mask == o.mask && mode == o.mode && frames == o.frames &&
           alarm == o.alarm;
}

bool SpotConfig::operator==(const SpotConfig& o) const {
    return size == o.size && SameFloat(low, o.low) && SameFloat(high, o.high) && markers == o.markers;
}

bool CameraConfig::SameDevice(const CameraConfig& o) const {
    return name == o.name && isVirtual == o.isVirtual && serial == o.serial && SameScene(scene, o.scene) &&
           width == o.width && loopFrames == o.loopFrames && fov == o.fov && rangeMin == o.rangeMin &&
           rangeMax == o.rangeMax && caliDir == o.caliDir && configDir == o.configDir &&
           SameGeometry(geometry, o.geometry) && rtsp == o.rtsp;
}

bool CameraConfig::SameAnalysis(const CameraConfig& o) const {
    return SameFloat(emissivity, o.emissivity) && SameFloat(surroundings, o.surroundings) && palette == o.palette &&
           colourRange == o.colourRange && colourMin == o.colourMin && colourMax == o.colourMax &&
           outputAlarm == o.outputAlarm && outputNormal == o.outputNormal && areas == o.areas && points == o.points &&
           spots == o.spots;
}

bool BrokerConfig::operator==(const BrokerConfig& o) const {
    return host == o.host && port == o.port && clientId == o.clientId && username == o.username &&
           passwordFile == o.passwordFile && caFile == o.caFile && keepalive == o.keepalive &&
           reconnectMax == o.reconnectMax;
}

// The file name and the cameras are left out; Reload compares the cameras one by one.
bool MonitorConfig::SameService(const MonitorConfig& o) const {
    return broker == o.broker && topicPrefix == o.topicPrefix && publishInterval == o.publishInterval &&
           rtsp == o.rtsp && rtspAddress == o.rtspAddress && rtspPort == o.rtspPort &&
           snapshotDirectory == o.snapshotDirectory && snapshotMaxBytes == o.snapshotMaxBytes;
}
