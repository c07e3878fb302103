/*
 * Holds the fixed list of commands that a request can name and finds the entry for a name. Each
 * entry ties a name to its mode and to one function: a sync body stands in the third place, while
 * an async body stands in the fourth with null before it. A second array of pointers to the same
 * entries, sorted at compile time, serves find_command, whereas command_table hands out the list
 * as written. Both arrays are constants, so lookups need no set-up and no lock. A new command
 * needs its entry, a higher array size and a name length within the bounds of find_command.
 */
#include "app/commands/activity.hpp"
#include "app/commands/ai.hpp"
#include "app/commands/ai_key.hpp"
#include "app/commands/backup.hpp"
#include "app/commands/backups.hpp"
#include "app/commands/certificates.hpp"
#include "app/commands/deploy.hpp"
#include "app/commands/docker.hpp"
#include "app/commands/docker_compose.hpp"
#include "app/commands/docker_resources.hpp"
#include "app/commands/docker_update.hpp"
#include "app/commands/cron.hpp"
#include "app/commands/databases.hpp"
#include "app/commands/dbclient.hpp"
#include "app/commands/dbclient_catalog.hpp"
#include "app/commands/dbclient_connections.hpp"
#include "app/commands/dbclient_pages.hpp"
#include "app/commands/dbclient_query.hpp"
#include "app/commands/dbclient_redis.hpp"
#include "app/commands/dbclient_sessions.hpp"
#include "app/commands/dbclient_transfer.hpp"
#include "app/commands/dbclient_users.hpp"
#include "app/commands/files.hpp"
#include "app/commands/firewall.hpp"
#include "app/commands/fleet.hpp"
#include "app/commands/host_keys.hpp"
#include "app/commands/lock_commands.hpp"
#include "app/commands/logs.hpp"
#include "app/commands/server_connection.hpp"
#include "app/commands/overview.hpp"
#include "app/commands/pm2.hpp"
#include "app/commands/processes.hpp"
#include "app/commands/quick.hpp"
#include "app/commands/runtimes.hpp"
#include "app/commands/servers.hpp"
#include "app/commands/settings.hpp"
#include "app/commands/shell_commands.hpp"
#include "app/commands/snippets.hpp"
#include "app/commands/ssh_config_import.hpp"
#include "app/commands/streams.hpp"
#include "app/commands/tasks.hpp"
#include "app/commands/transfers.hpp"
#include "app/commands/terminals.hpp"
#include "app/commands/tunnels.hpp"
#include "app/commands/users.hpp"
#include "app/commands/webservers.hpp"
#include "app/ipc/command.hpp"

#include <algorithm>
#include <array>

namespace quarn::ipc {

namespace {

// Grouped by feature area. A command of an area that is not built yet has no body and answers
// "This feature is not available yet.".
constexpr std::array<Command, 328> commands{{
    // Application shell
    {"app_quit", Mode::sync, &app::app_quit},
    {"dev_startup_route", Mode::sync, &app::dev_startup_route},
    {"frontend_error", Mode::sync, &app::frontend_error},
    {"lock_authenticate", Mode::async, nullptr, &app::lock_authenticate},
    {"lock_now", Mode::sync, &app::lock_now},
    {"lock_state", Mode::sync, &app::lock_state},
    {"lock_supported", Mode::sync, &app::lock_supported},
    {"lock_unlock", Mode::async, nullptr, &app::lock_unlock},
    // Tasks, streams and activity log
    {"task_run", Mode::async, nullptr, &app::task_run},
    {"tasks_list", Mode::sync, &app::tasks_list},
    {"task_cancel", Mode::sync, &app::task_cancel},
    {"tasks_clear", Mode::sync, &app::tasks_clear},
    {"stream_stop", Mode::sync, &app::stream_stop},
    {"activity_list", Mode::sync, &app::activity_list},
    {"activity_record", Mode::sync, &app::activity_record},
    {"activity_clear", Mode::sync, &app::activity_clear},
    {"activity_export", Mode::sync, &app::activity_export},
    // Server library and settings
    {"servers_list", Mode::sync, &app::servers_list},
    {"server_duplicate", Mode::async, nullptr, &app::server_duplicate},
    {"server_delete", Mode::async, nullptr, &app::server_delete},
    {"server_set_favorite", Mode::sync, &app::server_set_favorite},
    {"default_auth_method", Mode::sync, &app::default_auth_method},
    {"server_save", Mode::async, nullptr, &app::server_save},
    {"server_secrets", Mode::async, nullptr, &app::server_secrets},
    {"server_connect", Mode::async, nullptr, &app::server_connect},
    {"server_test", Mode::async, nullptr, &app::server_test},
    {"server_disconnect", Mode::async, nullptr, &app::server_disconnect},
    {"host_key_forget_damaged", Mode::sync, &app::host_key_forget_damaged},
    {"host_key_scan", Mode::async, nullptr, &app::host_key_scan},
    {"host_key_trust", Mode::sync, &app::host_key_trust},
    {"ssh_config_hosts", Mode::sync, &app::ssh_config_hosts},
    {"settings_get", Mode::sync, &app::settings_get},
    {"settings_save", Mode::sync, &app::settings_save},
    {"snippets_get", Mode::sync, &app::snippets_get},
    {"snippets_save", Mode::sync, &app::snippets_save},
    {"ai_key_set", Mode::async, nullptr, &app::ai_key_set},
    {"ai_key_saved", Mode::async, nullptr, &app::ai_key_saved},
    {"app_backup_check", Mode::sync, &app::app_backup_check},
    {"app_backup_export", Mode::async, nullptr, &app::app_backup_export},
    {"app_backup_import", Mode::async, nullptr, &app::app_backup_import},
    // Terminals and tunnels
    {"terminal_close", Mode::async, nullptr, &app::terminal_close},
    {"terminal_cwd", Mode::async, nullptr, &app::terminal_cwd},
    {"terminal_open", Mode::async, nullptr, &app::terminal_open},
    {"terminal_open_local", Mode::sync, &app::terminal_open_local},
    {"terminal_resize", Mode::async, nullptr, &app::terminal_resize},
    {"terminal_write", Mode::async, nullptr, &app::terminal_write},
    {"tunnel_delete", Mode::async, nullptr, &app::tunnel_delete},
    {"tunnel_free_port", Mode::sync, &app::tunnel_free_port},
    {"tunnel_open_local", Mode::async, nullptr, &app::tunnel_open_local},
    {"tunnel_save", Mode::async, nullptr, &app::tunnel_save},
    {"tunnel_start", Mode::async, nullptr, &app::tunnel_start},
    {"tunnel_stop", Mode::async, nullptr, &app::tunnel_stop},
    {"tunnels_list", Mode::async, nullptr, &app::tunnels_list},
    // Remote files and transfers
    {"file_read", Mode::async, nullptr, &app::file_read},
    {"file_write", Mode::async, nullptr, &app::file_write},
    {"files_capabilities", Mode::async, nullptr, &app::files_capabilities},
    {"files_copy_between", Mode::async, nullptr, &app::files_copy_between},
    {"files_download", Mode::async, nullptr, &app::files_download},
    {"files_list", Mode::async, nullptr, &app::files_list},
    {"files_local_conflicts", Mode::sync, &app::files_local_conflicts},
    {"files_op", Mode::async, nullptr, &app::files_op},
    {"files_upload", Mode::async, nullptr, &app::files_upload},
    {"save_text_file", Mode::sync, &app::save_text_file},
    {"transfer_cancel", Mode::sync, &app::transfer_cancel},
    // Fleet metrics, overview and alerts
    {"alert_snooze", Mode::sync, &app::alert_snooze},
    {"alerts_default_rules", Mode::sync, &app::alerts_default_rules},
    {"alerts_set_rules", Mode::sync, &app::alerts_set_rules},
    {"alerts_state", Mode::sync, &app::alerts_state},
    {"fleet_history", Mode::sync, &app::fleet_history},
    {"fleet_snapshots", Mode::sync, &app::fleet_snapshots},
    {"fleet_watch", Mode::sync, &app::fleet_watch},
    {"overview_info", Mode::async, nullptr, &app::overview_info},
    {"overview_metrics", Mode::async, nullptr, &app::overview_metrics},
    {"overview_services", Mode::async, nullptr, &app::overview_services},
    // Docker
    {"docker_add_to_group", Mode::async, nullptr, &app::docker_add_to_group},
    {"docker_compose_action", Mode::async, nullptr, &app::docker_compose_action},
    {"docker_compose_list", Mode::async, nullptr, &app::docker_compose_list},
    {"docker_compose_read", Mode::async, nullptr, &app::docker_compose_read},
    {"docker_compose_save", Mode::async, nullptr, &app::docker_compose_save},
    {"docker_compose_validate", Mode::async, nullptr, &app::docker_compose_validate},
    {"docker_container_action", Mode::async, nullptr, &app::docker_container_action},
    {"docker_container_remove", Mode::async, nullptr, &app::docker_container_remove},
    {"docker_container_rename", Mode::async, nullptr, &app::docker_container_rename},
    {"docker_containers", Mode::async, nullptr, &app::docker_containers},
    {"docker_disk_usage", Mode::async, nullptr, &app::docker_disk_usage},
    {"docker_engine_update", Mode::async, nullptr, &app::docker_engine_update},
    {"docker_engine_upgrade", Mode::async, nullptr, &app::docker_engine_upgrade},
    {"docker_image_remove", Mode::async, nullptr, &app::docker_image_remove},
    {"docker_images", Mode::async, nullptr, &app::docker_images},
    {"docker_inspect", Mode::async, nullptr, &app::docker_inspect},
    {"docker_install", Mode::async, nullptr, &app::docker_install},
    {"docker_logs", Mode::async, nullptr, &app::docker_logs},
    {"docker_logs_follow", Mode::async, nullptr, &app::docker_logs_follow},
    {"docker_network_create", Mode::async, nullptr, &app::docker_network_create},
    {"docker_network_remove", Mode::async, nullptr, &app::docker_network_remove},
    {"docker_networks", Mode::async, nullptr, &app::docker_networks},
    {"docker_prune", Mode::async, nullptr, &app::docker_prune},
    {"docker_prune_images", Mode::async, nullptr, &app::docker_prune_images},
    {"docker_prune_volumes", Mode::async, nullptr, &app::docker_prune_volumes},
    {"docker_pull", Mode::async, nullptr, &app::docker_pull},
    {"docker_reclaimed", Mode::sync, &app::docker_reclaimed},
    {"docker_run", Mode::async, nullptr, &app::docker_run},
    {"docker_service", Mode::async, nullptr, &app::docker_service},
    {"docker_shell_command", Mode::async, nullptr, &app::docker_shell_command},
    {"docker_stats", Mode::async, nullptr, &app::docker_stats},
    {"docker_status", Mode::async, nullptr, &app::docker_status},
    {"docker_update_plan", Mode::async, nullptr, &app::docker_update_plan},
    {"docker_update_run", Mode::async, nullptr, &app::docker_update_run},
    {"docker_volume_create", Mode::async, nullptr, &app::docker_volume_create},
    {"docker_volume_remove", Mode::async, nullptr, &app::docker_volume_remove},
    {"docker_volume_usage", Mode::async, nullptr, &app::docker_volume_usage},
    {"docker_volumes", Mode::async, nullptr, &app::docker_volumes},
    // Database servers
    {"db_backup", Mode::async, nullptr, &app::db_backup},
    {"db_backups", Mode::async, nullptr, &app::db_backups},
    {"db_change_password", Mode::async, nullptr, &app::db_change_password},
    {"db_charsets", Mode::async, nullptr, &app::db_charsets},
    {"db_check_updates", Mode::async, nullptr, &app::db_check_updates},
    {"db_config_read", Mode::async, nullptr, &app::db_config_read},
    {"db_config_restore", Mode::async, nullptr, &app::db_config_restore},
    {"db_config_save", Mode::async, nullptr, &app::db_config_save},
    {"db_create_database", Mode::async, nullptr, &app::db_create_database},
    {"db_create_user", Mode::async, nullptr, &app::db_create_user},
    {"db_create_with_user", Mode::async, nullptr, &app::db_create_with_user},
    {"db_delete_backup", Mode::async, nullptr, &app::db_delete_backup},
    {"db_detect", Mode::async, nullptr, &app::db_detect},
    {"db_drop_database", Mode::async, nullptr, &app::db_drop_database},
    {"db_drop_user", Mode::async, nullptr, &app::db_drop_user},
    {"db_generate_password", Mode::sync, &app::db_generate_password},
    {"db_grant", Mode::async, nullptr, &app::db_grant},
    {"db_load", Mode::async, nullptr, &app::db_load},
    {"db_package_task", Mode::async, nullptr, &app::db_package_task},
    {"db_redis", Mode::async, nullptr, &app::db_redis},
    {"db_redis_apply", Mode::async, nullptr, &app::db_redis_apply},
    {"db_redis_flush", Mode::async, nullptr, &app::db_redis_flush},
    {"db_redis_save", Mode::async, nullptr, &app::db_redis_save},
    {"db_restart_verify", Mode::async, nullptr, &app::db_restart_verify},
    {"db_restore", Mode::async, nullptr, &app::db_restore},
    {"db_revoke", Mode::async, nullptr, &app::db_revoke},
    {"db_service", Mode::async, nullptr, &app::db_service},
    {"db_set_aside", Mode::async, nullptr, &app::db_set_aside},
    {"db_sign_in", Mode::async, nullptr, &app::db_sign_in},
    {"db_sign_out", Mode::sync, &app::db_sign_out},
    // Database client
    {"dbc_apply", Mode::async, nullptr, &app::dbc_apply},
    {"dbc_check", Mode::sync, &app::dbc_check},
    {"dbc_csv_plan", Mode::sync, &app::dbc_csv_plan},
    {"dbc_databases", Mode::async, nullptr, &app::dbc_databases},
    {"dbc_delete", Mode::async, nullptr, &app::dbc_delete},
    {"dbc_dump", Mode::async, nullptr, &app::dbc_dump},
    {"dbc_export_rows", Mode::async, nullptr, &app::dbc_export_rows},
    {"dbc_grants", Mode::async, nullptr, &app::dbc_grants},
    {"dbc_history", Mode::sync, &app::dbc_history},
    {"dbc_history_clear", Mode::sync, &app::dbc_history_clear},
    {"dbc_import", Mode::async, nullptr, &app::dbc_import},
    {"dbc_install_client", Mode::async, nullptr, &app::dbc_install_client},
    {"dbc_list", Mode::async, nullptr, &app::dbc_list},
    {"dbc_page", Mode::async, nullptr, &app::dbc_page},
    {"dbc_probe", Mode::async, nullptr, &app::dbc_probe},
    {"dbc_redis_check", Mode::sync, &app::dbc_redis_check},
    {"dbc_redis_console", Mode::async, nullptr, &app::dbc_redis_console},
    {"dbc_redis_exec", Mode::async, nullptr, &app::dbc_redis_exec},
    {"dbc_redis_info", Mode::async, nullptr, &app::dbc_redis_info},
    {"dbc_redis_mutate", Mode::async, nullptr, &app::dbc_redis_mutate},
    {"dbc_redis_scan", Mode::async, nullptr, &app::dbc_redis_scan},
    {"dbc_redis_set_string", Mode::async, nullptr, &app::dbc_redis_set_string},
    {"dbc_redis_value", Mode::async, nullptr, &app::dbc_redis_value},
    {"dbc_result_text", Mode::sync, &app::dbc_result_text},
    {"dbc_row_sql", Mode::sync, &app::dbc_row_sql},
    {"dbc_run", Mode::async, nullptr, &app::dbc_run},
    {"dbc_save", Mode::async, nullptr, &app::dbc_save},
    {"dbc_session_end", Mode::async, nullptr, &app::dbc_session_end},
    {"dbc_session_run", Mode::async, nullptr, &app::dbc_session_run},
    {"dbc_set_password", Mode::async, nullptr, &app::dbc_set_password},
    {"dbc_structure", Mode::async, nullptr, &app::dbc_structure},
    {"dbc_tables", Mode::async, nullptr, &app::dbc_tables},
    {"dbc_test", Mode::async, nullptr, &app::dbc_test},
    {"dbc_user_apply", Mode::async, nullptr, &app::dbc_user_apply},
    {"dbc_user_sql", Mode::async, nullptr, &app::dbc_user_sql},
    {"dbc_users", Mode::async, nullptr, &app::dbc_users},
    // Web servers and certificates
    {"certs_delete", Mode::async, nullptr, &app::certs_delete},
    {"certs_load", Mode::async, nullptr, &app::certs_load},
    {"certs_renew", Mode::async, nullptr, &app::certs_renew},
    {"certs_usage", Mode::async, nullptr, &app::certs_usage},
    {"web_certbot", Mode::async, nullptr, &app::web_certbot},
    {"web_create_site", Mode::async, nullptr, &app::web_create_site},
    {"web_detect", Mode::async, nullptr, &app::web_detect},
    {"web_file_read", Mode::async, nullptr, &app::web_file_read},
    {"web_file_restore", Mode::async, nullptr, &app::web_file_restore},
    {"web_file_save", Mode::async, nullptr, &app::web_file_save},
    {"web_install", Mode::async, nullptr, &app::web_install},
    {"web_logs", Mode::async, nullptr, &app::web_logs},
    {"web_service", Mode::async, nullptr, &app::web_service},
    {"web_site_delete", Mode::async, nullptr, &app::web_site_delete},
    {"web_site_toggle", Mode::async, nullptr, &app::web_site_toggle},
    {"web_sites", Mode::async, nullptr, &app::web_sites},
    {"web_take_over", Mode::async, nullptr, &app::web_take_over},
    {"web_test", Mode::async, nullptr, &app::web_test},
    {"web_uninstall", Mode::async, nullptr, &app::web_uninstall},
    {"web_upgrade", Mode::async, nullptr, &app::web_upgrade},
    // Firewall and fail2ban
    {"fw_apply", Mode::async, nullptr, &app::fw_apply},
    {"fw_defaults_lockout", Mode::sync, &app::fw_defaults_lockout},
    {"fw_f2b_ban", Mode::async, nullptr, &app::fw_f2b_ban},
    {"fw_f2b_install", Mode::async, nullptr, &app::fw_f2b_install},
    {"fw_f2b_load", Mode::async, nullptr, &app::fw_f2b_load},
    {"fw_f2b_save", Mode::async, nullptr, &app::fw_f2b_save},
    {"fw_f2b_start", Mode::async, nullptr, &app::fw_f2b_start},
    {"fw_install_ufw", Mode::async, nullptr, &app::fw_install_ufw},
    {"fw_load", Mode::async, nullptr, &app::fw_load},
    {"fw_preview", Mode::sync, &app::fw_preview},
    {"fw_raw", Mode::async, nullptr, &app::fw_raw},
    {"fw_rollback_watch", Mode::async, nullptr, &app::fw_rollback_watch},
    // Users, groups and SSH keys
    {"users_change", Mode::async, nullptr, &app::users_change},
    {"users_create", Mode::async, nullptr, &app::users_create},
    {"users_failed", Mode::async, nullptr, &app::users_failed},
    {"users_generate_password", Mode::sync, &app::users_generate_password},
    {"users_keys", Mode::async, nullptr, &app::users_keys},
    {"users_load", Mode::async, nullptr, &app::users_load},
    {"users_process_count", Mode::async, nullptr, &app::users_process_count},
    {"users_sessions", Mode::async, nullptr, &app::users_sessions},
    {"users_sudo", Mode::async, nullptr, &app::users_sudo},
    // Cron and timers
    {"cron_detect", Mode::sync, &app::cron_detect},
    {"cron_edit", Mode::async, nullptr, &app::cron_edit},
    {"cron_header", Mode::async, nullptr, &app::cron_header},
    {"cron_install", Mode::async, nullptr, &app::cron_install},
    {"cron_log", Mode::async, nullptr, &app::cron_log},
    {"cron_log_follow", Mode::async, nullptr, &app::cron_log_follow},
    {"cron_preview", Mode::async, nullptr, &app::cron_preview},
    {"cron_read", Mode::async, nullptr, &app::cron_read},
    {"cron_run_job", Mode::async, nullptr, &app::cron_run_job},
    {"cron_run_script", Mode::async, nullptr, &app::cron_run_script},
    {"cron_script", Mode::async, nullptr, &app::cron_script},
    {"cron_start_service", Mode::async, nullptr, &app::cron_start_service},
    {"cron_suspect", Mode::sync, &app::cron_suspect},
    {"cron_system", Mode::async, nullptr, &app::cron_system},
    {"cron_user_exists", Mode::async, nullptr, &app::cron_user_exists},
    {"cron_users", Mode::async, nullptr, &app::cron_users},
    // Processes, services and logs
    {"install_ss", Mode::async, nullptr, &app::install_ss},
    {"logs_follow", Mode::async, nullptr, &app::logs_follow},
    {"logs_read", Mode::async, nullptr, &app::logs_read},
    {"logs_rotation", Mode::async, nullptr, &app::logs_rotation},
    {"logs_rule_read", Mode::async, nullptr, &app::logs_rule_read},
    {"logs_rule_save", Mode::async, nullptr, &app::logs_rule_save},
    {"logs_rule_text", Mode::sync, &app::logs_rule_text},
    {"logs_sources", Mode::async, nullptr, &app::logs_sources},
    {"logs_task", Mode::async, nullptr, &app::logs_task},
    {"ports_list", Mode::async, nullptr, &app::ports_list},
    {"process_detail", Mode::async, nullptr, &app::process_detail},
    {"process_signal", Mode::async, nullptr, &app::process_signal},
    {"processes_list", Mode::async, nullptr, &app::processes_list},
    {"service_action", Mode::async, nullptr, &app::service_action},
    {"service_follow", Mode::async, nullptr, &app::service_follow},
    {"service_inspect", Mode::async, nullptr, &app::service_inspect},
    {"services_list", Mode::async, nullptr, &app::services_list},
    // Runtimes and PM2
    {"pm2_action", Mode::async, nullptr, &app::pm2_action},
    {"pm2_discover", Mode::async, nullptr, &app::pm2_discover},
    {"pm2_enable_boot", Mode::async, nullptr, &app::pm2_enable_boot},
    {"pm2_install", Mode::async, nullptr, &app::pm2_install},
    {"pm2_list", Mode::async, nullptr, &app::pm2_list},
    {"pm2_log_follow", Mode::async, nullptr, &app::pm2_log_follow},
    {"pm2_save", Mode::async, nullptr, &app::pm2_save},
    {"pm2_scale", Mode::async, nullptr, &app::pm2_scale},
    {"pm2_start", Mode::async, nullptr, &app::pm2_start},
    {"rt_available", Mode::async, nullptr, &app::rt_available},
    {"rt_install", Mode::async, nullptr, &app::rt_install},
    {"rt_npm_globals", Mode::async, nullptr, &app::rt_npm_globals},
    {"rt_nvm_install", Mode::async, nullptr, &app::rt_nvm_install},
    {"rt_nvm_install_self", Mode::async, nullptr, &app::rt_nvm_install_self},
    {"rt_nvm_set_default", Mode::async, nullptr, &app::rt_nvm_set_default},
    {"rt_nvm_uninstall", Mode::async, nullptr, &app::rt_nvm_uninstall},
    {"rt_php_detail", Mode::async, nullptr, &app::rt_php_detail},
    {"rt_php_fpm", Mode::async, nullptr, &app::rt_php_fpm},
    {"rt_php_fpm_action", Mode::async, nullptr, &app::rt_php_fpm_action},
    {"rt_php_ini", Mode::async, nullptr, &app::rt_php_ini},
    {"rt_php_ini_file", Mode::async, nullptr, &app::rt_php_ini_file},
    {"rt_php_ini_file_save", Mode::async, nullptr, &app::rt_php_ini_file_save},
    {"rt_php_ini_save", Mode::async, nullptr, &app::rt_php_ini_save},
    {"rt_php_module", Mode::async, nullptr, &app::rt_php_module},
    {"rt_php_overview", Mode::async, nullptr, &app::rt_php_overview},
    {"rt_php_set_default", Mode::async, nullptr, &app::rt_php_set_default},
    {"rt_php_task", Mode::async, nullptr, &app::rt_php_task},
    {"rt_refs_find", Mode::async, nullptr, &app::rt_refs_find},
    {"rt_refs_rewrite", Mode::async, nullptr, &app::rt_refs_rewrite},
    {"rt_remove_package", Mode::async, nullptr, &app::rt_remove_package},
    {"rt_restart_unit", Mode::async, nullptr, &app::rt_restart_unit},
    {"rt_scan", Mode::async, nullptr, &app::rt_scan},
    {"rt_set_default", Mode::async, nullptr, &app::rt_set_default},
    {"rt_uninstall", Mode::async, nullptr, &app::rt_uninstall},
    // Quick actions and SSH hardening
    {"quick_auto_updates", Mode::async, nullptr, &app::quick_auto_updates},
    {"quick_bans", Mode::async, nullptr, &app::quick_bans},
    {"quick_cancel_shutdown", Mode::async, nullptr, &app::quick_cancel_shutdown},
    {"quick_cleanup_run", Mode::async, nullptr, &app::quick_cleanup_run},
    {"quick_cleanup_scan", Mode::async, nullptr, &app::quick_cleanup_scan},
    {"quick_fail2ban_install", Mode::async, nullptr, &app::quick_fail2ban_install},
    {"quick_fail2ban_start", Mode::async, nullptr, &app::quick_fail2ban_start},
    {"quick_install_updates", Mode::async, nullptr, &app::quick_install_updates},
    {"quick_power", Mode::async, nullptr, &app::quick_power},
    {"quick_public_ip", Mode::async, nullptr, &app::quick_public_ip},
    {"quick_rename", Mode::async, nullptr, &app::quick_rename},
    {"quick_report", Mode::async, nullptr, &app::quick_report},
    {"quick_set_ntp", Mode::async, nullptr, &app::quick_set_ntp},
    {"quick_set_timezone", Mode::async, nullptr, &app::quick_set_timezone},
    {"quick_ssh_login", Mode::async, nullptr, &app::quick_ssh_login},
    {"quick_ssh_port", Mode::async, nullptr, &app::quick_ssh_port},
    {"quick_state", Mode::async, nullptr, &app::quick_state},
    {"quick_swap_remove", Mode::async, nullptr, &app::quick_swap_remove},
    {"quick_swap_set", Mode::async, nullptr, &app::quick_swap_set},
    {"quick_swappiness", Mode::async, nullptr, &app::quick_swappiness},
    {"quick_timezones", Mode::async, nullptr, &app::quick_timezones},
    {"quick_unban", Mode::async, nullptr, &app::quick_unban},
    {"quick_updates", Mode::async, nullptr, &app::quick_updates},
    {"quick_wait_reboot", Mode::async, nullptr, &app::quick_wait_reboot},
    // Backups and deploy
    {"backups_delete", Mode::async, nullptr, &app::backups_delete},
    {"backups_download", Mode::async, nullptr, &app::backups_download},
    {"backups_load", Mode::async, nullptr, &app::backups_load},
    {"backups_new_id", Mode::sync, &app::backups_new_id},
    {"backups_run", Mode::async, nullptr, &app::backups_run},
    {"backups_save", Mode::async, nullptr, &app::backups_save},
    {"backups_script", Mode::sync, &app::backups_script},
    {"deploy_delete", Mode::async, nullptr, &app::deploy_delete},
    {"deploy_install_git", Mode::async, nullptr, &app::deploy_install_git},
    {"deploy_load", Mode::async, nullptr, &app::deploy_load},
    {"deploy_new_id", Mode::sync, &app::deploy_new_id},
    {"deploy_presets", Mode::sync, &app::deploy_presets},
    {"deploy_run", Mode::async, nullptr, &app::deploy_run},
    {"deploy_save", Mode::async, nullptr, &app::deploy_save},
    // AI assistant
    {"ai_ask", Mode::async, nullptr, &app::ai_ask},
    {"ai_end", Mode::sync, &app::ai_end},
    {"ai_model", Mode::sync, &app::ai_model},
    {"ai_start", Mode::async, nullptr, &app::ai_start},
}};

// The same commands ordered by name length, then name: a lookup selects the run of names of the
// request's length and compares only those.
constexpr auto by_length = [] {
  // Takes its size from the table, so it follows when the table grows. The pointers begin as null
  // and are all set by the loop below before the sort reads through them; as this runs during
  // constant evaluation, reading through a null one would stop the build. Pointers are kept
  // instead of copies, which keeps the sort cheap for the compiler and means that a hit is the
  // table's own entry, with the same address that a walk over command_table would give.
  std::array<const Command*, commands.size()> sorted{};
  // Taking these addresses in a constant expression works because the table has static storage.
  // The pointers start in the written order, which has no effect on lookups once they are sorted,
  // so a new command can simply go under the area it belongs to. The size in the table's type must
  // match the number of entries: one entry too many does not compile, while a size set too high
  // would fill the rest with nameless commands that have no body, and those would sort to the
  // front.
  for (std::size_t i = 0; i < commands.size(); ++i) sorted[i] = &commands[i];
  // Names must be unique across the whole table, not just within an area. The sort does not keep
  // equal elements in their written order, so for two entries of the same name it would be open
  // which one comes first, and the search only ever reaches the first; the other body could not be
  // called. With unique names the order is fully determined, whatever the order in which the
  // entries are written.
  std::ranges::sort(sorted, [](const Command* a, const Command* b) {
    // Length decides first, so "fw_raw" with 6 letters stands before "app_quit" with 8, although f
    // comes after a. Names of equal length are ordered byte by byte: the 6-letter ones are
    // "ai_ask", "ai_end", "fw_raw" in that order, and among the 7-letter ones "db_load" precedes
    // "dbc_run", because the underscore has a lower code than c. Equal names compare as not less
    // in both directions, as a sort requires of its comparison.
    return a->name.size() != b->name.size() ? a->name.size() < b->name.size() : a->name < b->name;
  });
  // From here on the order is frozen into the program. It runs from "ai_ask", the first of the
  // shortest names, to "users_generate_password", the last of the longest. Since the array is
  // never written at run time, any number of threads can search it at once, and there is no first
  // call that has to build it.
  return sorted;
}();

}  // namespace

// Gives the entries in their written order, area by area, which is not the order used for lookups;
// code that wants one command by name should call find_command instead of walking this. The span
// stays valid for the whole run of the program, so a caller may keep it, or keep pointers and name
// views taken from it. The entries are const, so a command cannot be added, replaced or switched
// off through it.
std::span<const Command> command_table() {
  // The array converts to a span made of its address and its size, so no entry is copied and the
  // caller sees the count without knowing the array's type. Because the view lies over the same
  // storage that by_length points into, a pointer from find_command can be compared with the
  // address of an element here, or turned into its index by subtracting the start of the span.
  return commands;
}

// Works in three steps: a length check, a binary search in by_length, and a test for equality on
// the entry found. The argument is only read during the call and may be a view of short-lived
// request text. The entry returned lives as long as the program and so does its name, which is why
// a Call should take its command view from the entry and not from the request. Null means that no
// such command exists, which differs from an entry whose body is null. The caller picks the body
// by mode: in this table, the pointer for the other mode is null.
const Command* find_command(std::string_view name) {
  // The lengths of the shortest and longest names in the table: 6 as in "ai_ask" or "fw_raw", and
  // 23 as in "host_key_forget_damaged" or "docker_compose_validate". They are written by hand and
  // not computed from the table, so they have to be widened together with it. A new command with a
  // name of 5 or 24 letters would compile and show up in command_table, yet the check below would
  // turn every request for it away as unknown until the bound is moved.
  constexpr std::size_t shortest = 6, longest = 23;
  // Both bounds are inclusive. An empty name, or a short one such as "quit" with 4 letters, ends
  // here, and so does a very long text, before any name is looked at. A blank after
  // "host_key_forget_damaged" makes 24 letters and ends here too, whereas "ai_ask" with a blank
  // after it has 7, passes, and is refused by the equality test at the end. With correct bounds
  // this is only a shortcut: the search would give null for these names as well.
  if (name.size() < shortest || name.size() > longest) return nullptr;
  // Finds the first entry that is not ordered before the name, by halving the range, which takes
  // about nine steps for 328 entries. For "fw_raw" it passes "ai_ask" and "ai_end" and stops at
  // index 2, on the match. For "fw_rax", which is not a command, it passes all three 6-letter
  // names and stops on "db_load", the first one with 7 letters. The search never fails by itself;
  // it only tells where the name would have to stand, so its result still needs the test below.
  auto it = std::lower_bound(
      by_length.begin(), by_length.end(), name, [](const Command* a, std::string_view b) {
        // Has to state the same order as the sort above, length first and then bytes. If only one
        // of the two were changed, the halving could turn to the wrong side and miss commands that
        // are in the table. It is written separately because lower_bound compares an entry on the
        // left with plain text on the right, while the sort compares two entries. When the lengths
        // differ, one comparison of numbers settles the step; for a request of 6 letters,
        // characters are compared with at most the three names of that length.
        return a->name.size() != b.size() ? a->name.size() < b.size() : a->name < b;
      });
  // The order of the two tests matters. A name that sorts after the whole table, such as 23 times
  // the letter z, leaves the search at the end, where there is no entry to read, so that case must
  // be ruled out before the pointer is followed. The equality test then turns "would stand here"
  // into "is here": for "fw_rax" the entry found is "db_load", the names differ and the answer is
  // null. Equality is exact, so "Ai_ask" is not "ai_ask", and no prefix or nearest name is
  // accepted.
  return it != by_length.end() && (*it)->name == name ? *it : nullptr;
}

}  // namespace quarn::ipc
