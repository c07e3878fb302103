#pragma once
// The processes feature's work on a server: the process listing and one process's details, sending
// a signal and watching it take effect, the services (listing, status with its journal, actions,
// following the journal), the listening ports and installing ss.
#include <cstdint>
#include <expected>
#include <string>

#include "core/modules/processes/cpu_samples.hpp"
#include "core/modules/processes/ports.hpp"
#include "core/modules/processes/process_detail.hpp"
#include "core/modules/processes/process_list.hpp"
#include "core/modules/processes/services.hpp"
#include "core/runtime/runtime.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/store/server.hpp"
#include "core/store/server_lookup.hpp"
#include "core/tasks/starters.hpp"

namespace quarn::processes {

// Kept alive by the caller: samples.
runtime::Task<std::expected<ProcessList, std::string>> list_processes(ssh::SessionManager& sessions,
                                                                      store::Server server,
                                                                      CpuSamples& samples);

// Read as root when the process is another user's and the login can act as root; marked limited
// when it could not be read whole.
runtime::Task<std::expected<ProcessDetail, std::string>> read_process_detail(
    ssh::SessionManager& sessions, store::Server server, std::int64_t pid, std::string user);

// Sends the signal (as root for another user's process) to the process started at `start_ticks`,
// then watches its state for a few seconds.
runtime::Task<std::expected<SignalOutcome, std::string>> signal_process(
    ssh::SessionManager& sessions, store::ServerLookup found, std::int64_t pid,
    std::string start_ticks, ProcessSignal signal, std::string user, std::string name);

runtime::Task<std::expected<ServicesReply, std::string>> list_services(
    ssh::SessionManager& sessions, store::Server server);

struct ServiceReport {
  std::string status;
  std::string logs;
};

// The unit's status and the end of its journal, read together.
runtime::Task<std::expected<ServiceReport, std::string>> inspect_service(
    ssh::SessionManager& sessions, store::Server server, std::string unit);

// Runs the action as root and checks the state the unit is left in.
runtime::Task<std::expected<ServiceActionOutcome, std::string>> act_on_service(
    ssh::SessionManager& sessions, store::Server server, std::string unit, ServiceAction action);

// Starts following the unit's journal on the stream; answers the stream id.
runtime::Task<std::expected<std::string, std::string>> follow_service(ssh::SessionManager& sessions,
                                                                      store::Server server,
                                                                      tasks::StartStream start,
                                                                      std::string unit);

// Read as root when the login can act as root, else limited to the login's own processes.
runtime::Task<std::expected<PortsReply, std::string>> list_ports(ssh::SessionManager& sessions,
                                                                 store::Server server);

runtime::Task<std::expected<void, std::string>> install_ss(ssh::SessionManager& sessions,
                                                           store::Server server);

}  // namespace quarn::processes
