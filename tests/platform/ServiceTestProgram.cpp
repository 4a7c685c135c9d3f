// A small service for the service tests, run as a process:
//
//   service_test_program serve FOLDER [ARGUMENT ...]
//       runs as a service under ServiceDispatcherImpl: writes its command
//       line to FOLDER/argv and its service arguments to FOLDER/service-argv
//       (each argument followed by a zero byte), reports start pending and
//       running, appends each control it receives to FOLDER/events, and
//       reports stopped once it is asked to stop. Prints the dispatcher's
//       error and ends with 1 when it cannot run as a service.
//   service_test_program start NAME
//       starts the registered service NAME and ends (0, or 1 and the error).

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

#include "foundation/exceptions/Exception.h"
#include "platform/windows/services/SCManager.h"
#include "platform/windows/services/SCManagerFactoryImpl.h"
#include "platform/windows/services/Service.h"
#include "platform/windows/services/ServiceDispatcherImpl.h"
#include "platform/windows/services/ServiceMain.h"

namespace {

using namespace windows::services;

// A service that is never stopped ends on its own after this long, so a
// failed test leaves no process behind for ever.
constexpr std::chrono::seconds LIFETIME(100);

void writeArguments(const std::string& path, int argc, char** argv) {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < argc; ++i) out << argv[i] << '\0';
}

class TestService : public ServiceMain {
public:
    explicit TestService(const std::string& folder) : _folder(folder) {}

    const std::string& getServiceName() const override { return _name; }

    void run(uint32_t argc, char** argv) override {
        writeArguments(_folder + "/service-argv", static_cast<int>(argc), argv);
        registerHandler();
        setStatus(STATE_START_PENDING, 0, 0, 0, 1000);
        setStatus(STATE_RUNNING, ACCEPT_STOP, 0, 0, 0);
        bool stopped;
        {
            std::unique_lock<std::mutex> held(_lock);
            stopped = _changed.wait_for(held, LIFETIME, [this] { return _stop; });
        }
        setStatus(STATE_STOPPED, 0, stopped ? 0 : 1, 0, 0);
    }

    uint32_t handleControl(uint32_t control, uint32_t, void*) override {
        record(control);
        if (control == CONTROL_STOP) {
            setStatus(STATE_STOP_PENDING, 0, 0, 0, 0);
            std::lock_guard<std::mutex> held(_lock);
            _stop = true;
            _changed.notify_all();
            return 0;
        }
        if (control == CONTROL_INTERROGATE) {
            const ServiceStatus status = getStatus();
            setStatus(status.currentState, status.controlsAccepted, 0, 0, 0);
            return 0;
        }
        return CONTROL_NOT_IMPLEMENTED;
    }

private:
    void record(uint32_t control) {
        std::ofstream events(_folder + "/events", std::ios::app);
        events << "control " << control << "\n";
    }

    const std::string _name = "Test Service";
    const std::string _folder;
    std::mutex _lock;
    std::condition_variable _changed;
    bool _stop = false;
};

int serve(int argc, char** argv) {
    const std::string folder = argv[2];
    writeArguments(folder + "/argv", argc, argv);
    TestService service(folder);
    try {
        ServiceDispatcherImpl().start(&service);
    } catch (const exceptions::Exception& e) {
        std::printf("%s\n", e.what());
        return 1;
    }
    return 0;
}

int start(const std::string& name) {
    try {
        auto manager = SCManagerFactoryImpl().create(nullptr, MANAGER_CONNECT);
        auto service = manager->openService(name, SERVICE_ACCESS_START);
        service->start(0, nullptr);
    } catch (const exceptions::Exception& e) {
        std::printf("%s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 2 ? argv[1] : "";
    if (mode == "serve") return serve(argc, argv);
    if (mode == "start" && argc == 3) return start(argv[2]);
    std::fprintf(stderr, "usage: %s serve FOLDER [ARGUMENT ...] | start NAME\n", argv[0]);
    return 2;
}
