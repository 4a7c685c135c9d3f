#pragma once

#include <cstdint>
#include <string>

#include "platform/platform/thread/InheritableThreadImpl.h"

namespace borvane {
namespace quarvel {

// A client thread of the system test: connects to host and port, sends the
// whole request (also when empty), shuts down its sending side and reads
// the answer until the server closes its side. One connection per run.
//
// A failure of the connection is reported as the assertion
// "!_assertOnIOException" with its text, anything else that escapes as the
// assertion "false"; the run then ends normally. Start it once and join it
// before deleting it (see InheritableThreadImpl).
class TestClient : public platform::thread::InheritableThreadImpl {
public:
    // The thread is made with factory (not owned) and not started.
    TestClient(platform::thread::ThreadFactory* factory, const std::string& host, uint16_t port,
               const std::string& request);

    void run() override;

    // What the last run received; read it after join.
    const std::string& response() const { return _response; }

protected:
    std::string _host;
    uint16_t _port;
    std::string _request;
    std::string _response;

private:
    bool _assertOnIOException;
};

}  // namespace quarvel
}  // namespace borvane
