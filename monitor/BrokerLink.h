// One camera's connection to the MQTT broker (libmosquitto), with the broker's last will on the
// camera's status topic. Nothing here waits for the network: the camera's thread hands over what
// is to be published, and a sender thread of the link publishes it while the broker is there.
//
// - The status and the alarm states are retained and sent with QoS 1. The link keeps the latest of
//   each and publishes them again after every reconnect, so that a broker that restarted without
//   its retained messages has them back.
// - Alarm events wait in a queue of their own (in order, QoS 1, one at a time until the broker has
//   it) for as long as the broker is away: an alarm that rose and fell meanwhile still reaches the
//   bus. A full queue gives up its oldest event and counts it.
// - Measurements (QoS 0) go out when the broker keeps up; the rest are dropped and counted, so a
//   slow or absent broker never holds up the camera.
//
// libmosquitto reconnects by itself, waiting from 1 s up to the configured longest wait, doubling.
#ifndef IMGPROC_MONITOR_BROKERLINK_H
#define IMGPROC_MONITOR_BROKERLINK_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "MonitorConfig.h"

struct mosquitto;

class BrokerLink {
public:
    static constexpr size_t MaxEvents = 1024;
    static constexpr size_t MaxMeasurements = 8;

    // The will is the status the broker publishes when the link is lost without a goodbye.
    BrokerLink(const BrokerConfig& config, std::string password, std::string clientId, std::string statusTopic,
               std::string will);
    ~BrokerLink();
    BrokerLink(const BrokerLink&) = delete;
    BrokerLink& operator=(const BrokerLink&) = delete;

    // Sets up the client and starts connecting in the background; false with the reason when the
    // client cannot be set up (a broker that is away is no failure).
    bool Start(std::string* error);
    void SetStatus(const std::string& payload);
    // An alarm event, which also becomes its topic's retained state.
    void Event(const std::string& topic, const std::string& payload);
    // Removes a retained state from the broker (an area that is gone).
    void ClearState(const std::string& topic);
    void Measurement(const std::string& topic, const std::string& payload);
    // Publishes the status, gives the broker up to `seconds` to take it and the events still
    // waiting, and disconnects, so that the will is not sent.
    void Finish(const std::string& status, double seconds);

    bool Connected() const;
    uint64_t MeasurementsDropped() const;
    uint64_t EventsDropped() const;

private:
    struct Message {
        std::string topic;
        std::string payload;
    };

    void Run();
    bool HasWork() const;
    bool StatesStale() const;
    void Step();
    int Publish(const std::string& topic, const std::string& payload, int qos, bool retain);
    void Stop();

    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnDisconnect(mosquitto*, void* self, int rc);
    static void OnPublish(mosquitto*, void* self, int mid);

    BrokerConfig m_config;
    std::string m_password;
    std::string m_clientId;
    std::string m_statusTopic;
    std::string m_will;
    mosquitto* m_client = nullptr;
    bool m_loopStarted = false;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_sender;
    bool m_stop = false;
    bool m_connected = false;
    // Counts connections: what was sent on an earlier one is sent again.
    uint64_t m_generation = 0;
    std::string m_status;
    uint64_t m_statusSent = 0;
    int m_statusMid = -1;
    std::deque<Message> m_events;
    int m_headMid = -1;
    uint64_t m_headSent = 0;
    // Each topic's retained state, and the connection on which the broker last got it.
    struct State {
        std::string payload;
        uint64_t sent = 0;
    };
    std::map<std::string, State> m_states;
    std::set<std::string> m_cleared;
    std::deque<Message> m_measurements;
    int m_outstanding = 0;
    std::set<int> m_acked;
    uint64_t m_measurementsDropped = 0;
    uint64_t m_eventsDropped = 0;
};

#endif
