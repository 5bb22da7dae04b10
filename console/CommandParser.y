/* The console's command language: one command per line. */
%define api.pure full
%define api.prefix {kvcli}
%define parse.error verbose
%define parse.lac full
%locations
%param {yyscan_t scanner}
%parse-param {TParseContext *context}

%code requires {
#include "console/ParseContext.h"
typedef void *yyscan_t;
}

%code {
#include "console/CommandActions.h"
#include "console/CommandLexer.h"

static void kvclierror(KVCLILTYPE *, yyscan_t, TParseContext *context, const char *message) {
  fprintf(context->Err, "Error: %s (line %d, column %d)\n", message, context->Line, context->Column);
  fflush(context->Err);
}
#define ACTIONS (context->Actions)
#define TEXT(handle) (context->Text(handle))
}

%define api.value.type {int}

/* Declaration order is the order in which expected tokens are listed. */
%token YYEOF 0 "$end"
%token NUMBER STRING MACADDR OUI_VAL COMMAND IPADDR '\n'
%token CMD_DEBUG CMD_DEVICE CMD_LIST CMD_THREAD CMD_STATUS CMD_QUEUE CMD_SCAN CMD_SIZE CMD_DETAIL
%token CMD_CONFIG CMD_CLASSIFY CMD_QUIT CMD_HELP CMD_SNIFFER CMD_DEFERRED CMD_PACKET CMD_SUBMIT
%token CMD_REPORT CMD_WRITE CMD_CONFIRM

%%

input:
    %empty
  | input line            { context->Prompt(); }
  ;

line:
    '\n'
  | COMMAND '\n'                          { ACTIONS->UnknownCommand(TEXT($1)); }
  | CMD_DEVICE CMD_LIST '\n'              { ACTIONS->DeviceList(); }
  | CMD_DEVICE CMD_LIST CMD_SIZE '\n'     { ACTIONS->DeviceListSize(); }
  | CMD_DEVICE CMD_DETAIL '\n'            { ACTIONS->DeviceDetailMissing(); }
  | CMD_DEVICE CMD_DETAIL IPADDR '\n'     { ACTIONS->DeviceDetailByIP(TEXT($3)); }
  | CMD_DEVICE CMD_DETAIL MACADDR '\n'    { ACTIONS->DeviceDetailByMAC(TEXT($3)); }
  | CMD_CLASSIFY IPADDR '\n'              { ACTIONS->ClassifyByIP(TEXT($2)); }
  | CMD_CLASSIFY MACADDR '\n'             { ACTIONS->ClassifyByMAC(TEXT($2)); }
  | CMD_SCAN CMD_DEVICE IPADDR '\n'       { ACTIONS->ScanDevice(TEXT($3)); }
  | CMD_SCAN CMD_CONFIRM '\n'             { ACTIONS->ScanConfirm(); }
  | CMD_REPORT CMD_WRITE '\n'             { ACTIONS->ReportWrite(); }
  | CMD_SUBMIT CMD_DEVICE IPADDR '\n'     { ACTIONS->SubmitDevice(TEXT($3)); }
  | CMD_SUBMIT CMD_DEVICE MACADDR '\n'    { ACTIONS->SubmitDevice(TEXT($3)); }
  | CMD_THREAD CMD_STATUS '\n'            { ACTIONS->ThreadStatus(); }
  | CMD_SCAN CMD_QUEUE CMD_LIST '\n'      { ACTIONS->ScanQueueList(); }
  | CMD_SCAN CMD_QUEUE CMD_SIZE '\n'      { ACTIONS->ScanQueueSize(); }
  | CMD_CONFIG '\n'                       { ACTIONS->Config(); }
  | CMD_HELP '\n'                         { ACTIONS->Help(); }
  | CMD_QUIT '\n'                         { ACTIONS->Quit(); context->QuitRequested = true; YYACCEPT; }
  | CMD_SNIFFER CMD_STATUS '\n'           { ACTIONS->SnifferStatus(); }
  | CMD_DEFERRED CMD_LIST '\n'            { ACTIONS->DeferredList(); }
  | CMD_DEFERRED CMD_SIZE '\n'            { ACTIONS->DeferredSize(); }
  | CMD_PACKET CMD_QUEUE CMD_SIZE '\n'    { ACTIONS->PacketQueueSize(); }
  | error '\n'                            { yyerrok; }
  ;

%%
