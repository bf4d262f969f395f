#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/folders/rules/FolderConfirmationFailure.h"
#include "features/folders/rules/FolderFailureText.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {
namespace {

TEST(FolderFailureText, SaysTheOperationTheAdviceAndTheCheckCode) {
  struct Case {
    std::exception_ptr error;
    const char* operation;
    const char* text;
  };
  const Case cases[] = {
      {std::make_exception_ptr(
           HTTPFailure(403, "CONTAINER_PERMISSION_DENIED", "0f0e0d0c-0b0a-4908-8706-050403020100")),
       "フォルダ一覧の取得",
       "フォルダ一覧の取得が完了していません。アクセス権または対象の状態を確認し、一覧を更新してく"
       "だ"
       "さい。（確認コード: CONTAINER_PERMISSION_DENIED / HTTP 403 / request_id: "
       "0f0e0d0c-0b0a-4908-8706-050403020100）"},
      {std::make_exception_ptr(HTTPFailure(0)), "フォルダ内のノートの取得",
       "フォルダ内のノートの取得が完了していません。応答を確認できませんでした。接続を確認してくだ"
       "さ"
       "い。（確認コード: HTTP_0）"},
      {std::make_exception_ptr(HTTPFailure(700)), "フォルダの保存",
       "フォルダの保存が完了していません。接続と対象の状態を確認してください。（確認コード: "
       "HTTP_700）"},
      {std::make_exception_ptr(FolderConfirmationFailure::contextChanged()),
       "フォルダの最新状態の確認",
       "フォルダの最新状態の確認が完了していません。最新状態を確認してください。（確認コード: "
       "CONTAINER_CONTEXT_CHANGED）"},
      {std::make_exception_ptr(std::runtime_error("socket")), "移動先の取得",
       "移動先の取得が完了していません。接続を確認して状態を更新してください。（確認コード: "
       "CONTAINER_CONTEXT_CHANGED）"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FolderFailureText::failure(c.error, c.operation), c.text);
  }
}

TEST(FolderFailureText, DeletionSentencesDependOnTheCodeThenOnTheOutcome) {
  const auto purge = std::make_exception_ptr(HTTPFailure(503, "FOLDER_OBJECT_PURGE_UNAVAILABLE"));
  const std::string sentence =
      "フォルダー削除の準備に失敗しました。資料の保存先を安全に削除するための接続設定が利用できませ"
      "ん"
      "。フォルダーと資料は変更していません。設定を確認してから、もう一度操作してください。（確認コ"
      "ー"
      "ド: FOLDER_OBJECT_PURGE_UNAVAILABLE / HTTP 503）";
  EXPECT_EQ(FolderFailureText::deletionFailure(purge, false), sentence);
  EXPECT_EQ(FolderFailureText::deletionFailure(purge, true), sentence);
  const auto other = std::make_exception_ptr(HTTPFailure(500, "FOLDER_OBJECT_PURGE_UNAVAILABLE"));
  EXPECT_EQ(
      FolderFailureText::deletionFailure(other, true),
      "フォルダー削除の受付結果の確認が完了していません。接続と対象の状態を確認してください。（"
      "確認コード: FOLDER_OBJECT_PURGE_UNAVAILABLE / HTTP 500） 削除が受け付けられたか確認でき"
      "ません。同じ操作の結果だけを確認してください。別の削除操作は送りません。");
  EXPECT_EQ(
      FolderFailureText::deletionFailure(
          std::make_exception_ptr(FolderConfirmationFailure::contextChanged()), false),
      "フォルダー削除の確認が完了していません。最新状態を確認してください。（確認コード: "
      "CONTAINER_CONTEXT_CHANGED） 削除の確認を完了できませんでした。最新状態を確認してから操作"
      "してください。");
}

TEST(FolderFailureText, OnlyAFolderWithCanDeleteTrueMayBeDeleted) {
  using nlohmann::json;
  const json yes = {{"kind", "FOLDER"}, {"capabilities", {{"can_delete", true}}}};
  const json space = {{"kind", "SPACE"}, {"capabilities", {{"can_delete", true}}}};
  const json missing = {{"kind", "FOLDER"}, {"capabilities", json::object()}};
  const json number = {{"kind", "FOLDER"}, {"capabilities", {{"can_delete", 1}}}};
  EXPECT_TRUE(FolderFailureText::deleteCapability(&yes));
  EXPECT_FALSE(FolderFailureText::deleteCapability(&space));
  EXPECT_FALSE(FolderFailureText::deleteCapability(&missing));
  EXPECT_FALSE(FolderFailureText::deleteCapability(&number));
  EXPECT_FALSE(FolderFailureText::deleteCapability(nullptr));
}

}  // namespace
}  // namespace norvale
