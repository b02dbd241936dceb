#include "net/online_service_builtins.h"

#include "data/game_data.h"
#include "net/online_service_bridge.h"
#include "vm/builtin_registry.h"

namespace {

void onlineServiceReadyBuiltin(Call& c) { *c.result = Value::makeReal(onlineServiceAvailable() ? 1.0 : 0.0); }

// Positions fix the function ids: the rows not built yet keep their places.
constexpr BuiltinTableRow kOnlineServiceRows[] = {
    unavailableRow<1>("online_service_overlay_open"),
    unavailableRow<0>("online_service_overlay_enabled"),
    unavailableRow<0>("online_service_overlay_active"),
    unavailableRow<0>("online_service_user_name"),
    builtinRow<0, onlineServiceReadyBuiltin>("online_service_ready"),
    unavailableRow<0>("online_service_cloud_app_enabled"),
    unavailableRow<0>("online_service_cloud_account_enabled"),
    unavailableRow<1>("online_service_cloud_file_persisted"),
    unavailableRow<0>("online_service_cloud_quota_total"),
    unavailableRow<0>("online_service_cloud_quota_free"),
    unavailableRow<3>("online_service_cloud_file_write"),
    unavailableRow<2>("online_service_cloud_file_write_local"),
    unavailableRow<1>("online_service_cloud_file_read"),
    unavailableRow<1>("online_service_cloud_file_delete"),
    unavailableRow<1>("online_service_cloud_file_exists"),
    unavailableRow<1>("online_service_cloud_file_size"),
    unavailableRow<1>("online_service_cloud_file_share"),
    unavailableRow<4>("online_service_cloud_file_publish"),
    unavailableRow<0>("online_service_screenshot_requested"),
    unavailableRow<3>("online_service_screenshot_add"),
    unavailableRow<0>("online_service_user_logged_on"),
    unavailableRow<0>("online_service_user_id"),
    unavailableRow<1>("online_service_app_installed"),
    unavailableRow<1>("online_service_language"),
    unavailableRow<1>("online_service_languages"),
    unavailableRow<1>("online_service_overlay_open_web_page"),
    unavailableRow<2>("online_service_overlay_open_user"),
    unavailableRow<1>("online_service_overlay_open_store"),
    unavailableRow<1>("online_service_user_name_request"),
    unavailableRow<1>("online_service_achievement_set"),
    unavailableRow<1>("online_service_achievement_get"),
    unavailableRow<1>("online_service_achievement_clear"),
    unavailableRow<2>("online_service_stat_set_int"),
    unavailableRow<2>("online_service_stat_set_real"),
    unavailableRow<3>("online_service_stat_update_rate"),
    unavailableRow<1>("online_service_stat_get_int"),
    unavailableRow<1>("online_service_stat_get_real"),
    unavailableRow<1>("online_service_stat_get_rate"),
    unavailableRow<0>("online_service_stats_reset"),
    unavailableRow<0>("online_service_stats_reset_all"),
    unavailableRow<0>("online_service_stats_ready"),
    unavailableRow<3>("online_service_leaderboard_create"),
    unavailableRow<2>("online_service_score_upload"),
    unavailableRow<3>("online_service_scores_download_around_user"),
    unavailableRow<3>("online_service_scores_download"),
    unavailableRow<1>("online_service_scores_download_friends"),
    unavailableRow<3>("online_service_score_upload_with_buffer"),
    unavailableRow<3>("online_service_score_upload_forced"),
    unavailableRow<4>("online_service_score_upload_with_buffer_forced"),
    unavailableRow<0>("online_service_app_id"),
    unavailableRow<0>("online_service_user_account_id"),
    unavailableRow<2>("online_service_shared_file_download"),
    unavailableRow<2>("online_service_item_create"),
    unavailableRow<2>("online_service_item_update_start"),
    unavailableRow<2>("online_service_item_set_title"),
    unavailableRow<2>("online_service_item_set_description"),
    unavailableRow<2>("online_service_item_set_visibility"),
    unavailableRow<2>("online_service_item_set_tags"),
    unavailableRow<2>("online_service_item_set_content"),
    unavailableRow<2>("online_service_item_set_preview"),
    unavailableRow<2>("online_service_item_submit"),
    unavailableRow<2>("online_service_item_update_progress"),
    unavailableRow<1>("online_service_item_subscribe"),
    unavailableRow<1>("online_service_item_unsubscribe"),
    unavailableRow<0>("online_service_subscribed_item_count"),
    unavailableRow<1>("online_service_subscribed_item_list"),
    unavailableRow<2>("online_service_item_install_info"),
    unavailableRow<2>("online_service_item_download_info"),
    unavailableRow<2>("online_service_item_details_request"),
    unavailableRow<4>("online_service_query_user_items"),
    unavailableRow<7>("online_service_query_user_items_for"),
    unavailableRow<3>("online_service_query_all_items"),
    unavailableRow<5>("online_service_query_all_items_for"),
    unavailableRow<2>("online_service_query_set_file_name_filter"),
    unavailableRow<2>("online_service_query_set_match_any_tag"),
    unavailableRow<2>("online_service_query_set_search_text"),
    unavailableRow<2>("online_service_query_set_trend_days"),
    unavailableRow<2>("online_service_query_add_required_tag"),
    unavailableRow<2>("online_service_query_add_excluded_tag"),
    unavailableRow<2>("online_service_query_set_long_description"),
    unavailableRow<2>("online_service_query_set_total_only"),
    unavailableRow<2>("online_service_query_set_cache_age"),
    unavailableRow<1>("online_service_query_send"),
};
static_assert(sizeof kOnlineServiceRows / sizeof kOnlineServiceRows[0] == 83);

}  // namespace

void registerOnlineServiceBuiltins() {
    // The service starts before any of its built-ins exists; an id given
    // explicitly (negative) is kept over the data file's.
    if (onlineServiceAppId >= 0) onlineServiceAppId = gameData.general.applicationId;
    initOnlineService();
    registerBuiltinTable(kOnlineServiceRows);
}
