/*
 * Delivers a status, events, retained states and measurements to an MQTT broker. Callers only
 * change queues and marks under m_mutex and wake the sender thread, which does the publishing;
 * libmosquitto's network thread reports connections and confirmations back through the static
 * callbacks. Each accepted connection raises m_generation, and whatever carries another number
 * counts as unsent, so the status, the states and the head event go out again after a reconnect.
 * Start creates the client and both threads; Finish belongs before Stop, because Stop ends the
 * sender without draining the queues.
 */
#include "BrokerLink.h"

#include <chrono>

#include <mosquitto.h>

#include "Log.h"

namespace {

// Publications handed to libmosquitto that it has not yet written out (QoS 0) or had confirmed
// (QoS 1): beyond this, measurements wait in the link's own short queue.
constexpr int kMaxOutstanding = 16;
constexpr int kMinReconnectSeconds = 1;

std::once_flag g_library;

}  // namespace

BrokerLink::BrokerLink(const BrokerConfig& config, std::string password, std::string clientId,
                       std::string statusTopic, std::string will)
    : m_config(config), m_password(std::move(password)), m_clientId(std::move(clientId)),
      m_statusTopic(std::move(statusTopic)), m_will(std::move(will)) {}

BrokerLink::~BrokerLink() { Stop(); }

bool BrokerLink::Start(std::string* error) {
    // Library initialisation is process-wide, so several links share one call.
    std::call_once(g_library, [] { mosquitto_lib_init(); });
    m_client = mosquitto_new(m_clientId.c_str(), true, this);
    if (m_client == nullptr) {
        *error = "cannot create the MQTT client " + m_clientId;
        return false;
    }
    mosquitto_connect_callback_set(m_client, OnConnect);
    mosquitto_disconnect_callback_set(m_client, OnDisconnect);
    mosquitto_publish_callback_set(m_client, OnPublish);
    // The will must be set before connecting, because it travels in the connect request. It is
    // retained on the status topic, so it replaces the last status when the connection is lost
    // without a proper disconnect.
    int rc = mosquitto_will_set(m_client, m_statusTopic.c_str(), static_cast<int>(m_will.size()), m_will.data(), 1, true);
    if (rc == MOSQ_ERR_SUCCESS && !m_config.username.empty())
        rc = mosquitto_username_pw_set(m_client, m_config.username.c_str(),
                                       m_password.empty() ? nullptr : m_password.c_str());
    if (rc == MOSQ_ERR_SUCCESS && !m_config.caFile.empty())
        rc = mosquitto_tls_set(m_client, m_config.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    // Retry delays grow from 1 second up to reconnectMax.
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_reconnect_delay_set(m_client, kMinReconnectSeconds,
                                           static_cast<unsigned>(m_config.reconnectMax), true);
    // On failure the client stays allocated; Stop, which the destructor also calls, destroys it.
    if (rc != MOSQ_ERR_SUCCESS) {
        *error = std::string("cannot set up the MQTT client: ") + mosquitto_strerror(rc);
        return false;
    }
    // A broker that is away now is tried again by libmosquitto's loop, with the back-off.
    mosquitto_connect_async(m_client, m_config.host.c_str(), m_config.port, m_config.keepalive);
    rc = mosquitto_loop_start(m_client);
    if (rc != MOSQ_ERR_SUCCESS) {
        *error = std::string("cannot start the MQTT client: ") + mosquitto_strerror(rc);
        return false;
    }
    m_loopStarted = true;
    m_sender = std::thread([this] { Run(); });
    return true;
}

void BrokerLink::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    // The sender uses m_client, so it must have ended before the client is destroyed.
    if (m_sender.joinable()) m_sender.join();
    if (m_client != nullptr) {
        mosquitto_disconnect(m_client);
        // Without force, this waits for the network thread to end, which the disconnect above
        // brings about. No callback can then reach this object.
        if (m_loopStarted) mosquitto_loop_stop(m_client, false);
        mosquitto_destroy(m_client);
        m_client = nullptr;
    }
}

void BrokerLink::SetStatus(const std::string& payload) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_status = payload;
        // Zero marks the status as unsent. A status that had not gone out yet is simply
        // overwritten, so only the latest is published.
        m_statusSent = 0;
    }
    m_wake.notify_all();
}

void BrokerLink::Event(const std::string& topic, const std::string& payload) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_states[topic] = {payload, 0};
        // A clearing still waiting for this topic would otherwise erase the new state at the
        // broker.
        m_cleared.erase(topic);
        // When full, the oldest event gives way. The new head has not been sent, hence the reset
        // of m_headSent; the topic's latest payload survives in m_states even if its event is
        // dropped.
        if (m_events.size() == MaxEvents) {
            m_events.pop_front();
            m_headSent = 0;
            ++m_eventsDropped;
        }
        m_events.push_back({topic, payload});
    }
    m_wake.notify_all();
}

void BrokerLink::ClearState(const std::string& topic) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_states.erase(topic);
        m_cleared.insert(topic);
    }
    m_wake.notify_all();
}

void BrokerLink::Measurement(const std::string& topic, const std::string& payload) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Unlike events, measurements lose the newest: one that arrives while offline or with a
        // full queue is discarded.
        if (!m_connected || m_measurements.size() == MaxMeasurements) {
            ++m_measurementsDropped;
            return;
        }
        m_measurements.push_back({topic, payload});
    }
    m_wake.notify_all();
}

void BrokerLink::Finish(const std::string& status, double seconds) {
    SetStatus(status);
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // Waits until the new status is confirmed on the current connection and the event queue is
    // empty. A lost connection or the timeout ends the wait early; states and measurements are not
    // waited for.
    m_wake.wait_until(lock, until, [this] {
        return !m_connected ||
               (m_statusSent == m_generation && m_acked.count(m_statusMid) != 0 && m_events.empty());
    });
}

bool BrokerLink::Connected() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connected;
}

uint64_t BrokerLink::MeasurementsDropped() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_measurementsDropped;
}

uint64_t BrokerLink::EventsDropped() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_eventsDropped;
}

// ---- The sender -----------------------------------------------------------------------------------

bool BrokerLink::StatesStale() const {
    if (!m_cleared.empty()) return true;
    for (const auto& entry : m_states)
        if (entry.second.sent != m_generation) return true;
    return false;
}

bool BrokerLink::HasWork() const {
    if (!m_connected) return false;
    if (!m_status.empty() && m_statusSent != m_generation) return true;
    // An event in flight holds back states and measurements until its confirmation arrives, which
    // keeps the order on the broker.
    if (!m_events.empty()) return m_headSent != m_generation || m_acked.count(m_headMid) != 0;
    if (StatesStale()) return true;
    return !m_measurements.empty() && m_outstanding < kMaxOutstanding;
}

void BrokerLink::Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        m_wake.wait(lock, [this] { return m_stop || HasWork(); });
        if (m_stop) break;
        while (!m_stop && HasWork()) Step();
        // Finish waits on the same condition variable and must recheck after the sender has
        // emptied the event queue.
        m_wake.notify_all();
    }
}

// Called with m_mutex held. OnPublish needs that mutex too, so a quick confirmation cannot be
// examined before the caller has stored the returned id.
int BrokerLink::Publish(const std::string& topic, const std::string& payload, int qos, bool retain) {
    int mid = -1;
    const int rc = mosquitto_publish(m_client, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                                     qos, retain);
    if (rc != MOSQ_ERR_SUCCESS) return -1;
    ++m_outstanding;
    return mid;
}

// One publication, in this order: the status, the oldest event (the next only once the broker
// has it), the states after a reconnect, then the measurements.
void BrokerLink::Step() {
    if (!m_status.empty() && m_statusSent != m_generation) {
        m_statusMid = Publish(m_statusTopic, m_status, 1, true);
        m_statusSent = m_generation;
    } else if (!m_events.empty()) {
        // HasWork lets Step get here with a head already sent on this connection only once its
        // confirmation is in.
        if (m_headSent == m_generation) {
            // The broker has the event; if it is its topic's state, the state needs no sending.
            const auto state = m_states.find(m_events.front().topic);
            // With "on" then "off" queued for one topic, confirming "on" leaves the state unsent
            // because the payloads differ; confirming "off" marks it sent.
            if (state != m_states.end() && state->second.payload == m_events.front().payload)
                state->second.sent = m_generation;
            // Message ids are reused, so a leftover entry could later pass for the confirmation of
            // another message.
            m_acked.erase(m_headMid);
            m_events.pop_front();
            m_headSent = 0;
            return;
        }
        m_headMid = Publish(m_events.front().topic, m_events.front().payload, 1, true);
        m_headSent = m_generation;
    } else if (StatesStale()) {
        for (auto& [topic, state] : m_states)
            if (state.sent != m_generation) {
                Publish(topic, state.payload, 1, true);
                state.sent = m_generation;
            }
        // An empty retained payload makes the broker forget the topic's retained message. Queued
        // events go first, so an older event cannot bring the topic back afterwards.
        for (const auto& topic : m_cleared) Publish(topic, "", 1, true);
        m_cleared.clear();
    } else {
        Publish(m_measurements.front().topic, m_measurements.front().payload, 0, false);
        m_measurements.pop_front();
    }
}

// ---- libmosquitto's callbacks, on its network thread ---------------------------------------------

void BrokerLink::OnConnect(mosquitto*, void* self, int rc) {
    auto* link = static_cast<BrokerLink*>(self);
    {
        std::lock_guard<std::mutex> lock(link->m_mutex);
        if (rc != 0) {
            LogMessage(llWarning, "MQTT broker %s:%u refused %s: %s", link->m_config.host.c_str(), link->m_config.port,
                       link->m_clientId.c_str(), mosquitto_connack_string(rc));
            return;
        }
        LogMessage(llInfo, "MQTT: %s connected to %s:%u", link->m_clientId.c_str(), link->m_config.host.c_str(),
                   link->m_config.port);
        link->m_connected = true;
        // Outdates every sent mark at once. The count and the confirmations belong to the previous
        // connection, so they restart too.
        ++link->m_generation;
        link->m_outstanding = 0;
        link->m_acked.clear();
    }
    link->m_wake.notify_all();
}

void BrokerLink::OnDisconnect(mosquitto*, void* self, int rc) {
    auto* link = static_cast<BrokerLink*>(self);
    {
        std::lock_guard<std::mutex> lock(link->m_mutex);
        if (link->m_connected && rc != 0)
            LogMessage(llWarning, "MQTT: %s lost the broker %s:%u; reconnecting", link->m_clientId.c_str(),
                       link->m_config.host.c_str(), link->m_config.port);
        // Also releases a waiting Finish and stops the sender from publishing until the next
        // accepted connection.
        link->m_connected = false;
    }
    link->m_wake.notify_all();
}

void BrokerLink::OnPublish(mosquitto*, void* self, int mid) {
    auto* link = static_cast<BrokerLink*>(self);
    {
        std::lock_guard<std::mutex> lock(link->m_mutex);
        // A confirmation of a message from before a reconnect can arrive after the count was
        // reset, so it must not go below zero.
        if (link->m_outstanding > 0) --link->m_outstanding;
        // Only the ids that HasWork and Finish look up are kept, so confirmed measurements and
        // states do not pile up in the set.
        if (mid == link->m_headMid || mid == link->m_statusMid) link->m_acked.insert(mid);
    }
    link->m_wake.notify_all();
}
