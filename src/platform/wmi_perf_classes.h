// The web-server performance classes of the management interface. Hosts without a web
// server (and Linux) have no rows: the query fails.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace ostrel::platform {

// A row: its Name and its numeric properties in field order (Caption and Description are
// queried and not kept).
struct PerfFormattedRow {
  // The instance the row describes, so rows of one query can be told apart. It is the only text
  // property with a place in the record, and it stays empty if nothing fills it.
  std::string Name;
  // Each pair is a property name and its value. The vector keeps the order of the class's
  // kNumbers, which a map would lose by sorting, but finding one property by name means scanning
  // the pairs. Integer counters are held as double, exact up to 2^53 and rounded beyond that. Look
  // a value up by its name rather than by a fixed index, since nothing in this type ties the
  // length of the vector to that of kNumbers.
  std::vector<std::pair<std::string, double>> Numbers;
};

// Adds only compile-time constants to the base row, so an object carries no data beyond Name and
// Numbers. The separate type is what lets overload resolution and templates pick the class to
// query: code handed only a PerfFormattedRow can read the values but no longer knows which class
// they came from or which properties were listed for it.
struct Win32_PerfFormattedData_W3SVC_WebService : PerfFormattedRow {
  // The class name as text. It is a literal of its own, so renaming the struct does not change it,
  // and the two have to be kept alike by hand.
  static constexpr std::string_view kClass = "Win32_PerfFormattedData_W3SVC_WebService";
  // The properties read as numbers; their order here is the order of the pairs in Numbers, so
  // moving an entry moves its value in each row. The array size is written out by hand: with more
  // names than 75 the code does not compile, but with fewer it does, and the remaining entries
  // become empty names. Change the size together with the list. There is no kFields as in the
  // records of wmi_classes.h, so WmiSelectList, which reads Row::kFields, cannot be used with this
  // type.
  static constexpr std::array<std::string_view, 75> kNumbers = {"AnonymousUsersPerSec",
                                                                "BytesReceivedPerSec",
                                                                "BytesSentPerSec",
                                                                "BytesTotalPerSec",
                                                                "CGIRequestsPerSec",
                                                                "ConnectionAttemptsPerSec",
                                                                "CopyRequestsPerSec",
                                                                "CurrentAnonymousUsers",
                                                                "CurrentBlockedAsyncIORequests",
                                                                "CurrentCGIRequests",
                                                                "CurrentConnections",
                                                                "CurrentISAPIExtensionRequests",
                                                                "CurrentNonAnonymousUsers",
                                                                "DeleteRequestsPerSec",
                                                                "FilesPerSec",
                                                                "FilesReceivedPerSec",
                                                                "FilesSentPerSec",
                                                                "GetRequestsPerSec",
                                                                "HeadRequestsPerSec",
                                                                "ISAPIExtensionRequestsPerSec",
                                                                "LockedErrorsPerSec",
                                                                "LockRequestsPerSec",
                                                                "LogonAttemptsPerSec",
                                                                "MaximumAnonymousUsers",
                                                                "MaximumCGIRequests",
                                                                "MaximumConnections",
                                                                "MaximumISAPIExtensionRequests",
                                                                "MaximumNonAnonymousUsers",
                                                                "MeasuredAsyncIOBandwidthUsage",
                                                                "MkcolRequestsPerSec",
                                                                "MoveRequestsPerSec",
                                                                "NonAnonymousUsersPerSec",
                                                                "NotFoundErrorsPerSec",
                                                                "OptionsRequestsPerSec",
                                                                "OtherRequestMethodsPerSec",
                                                                "PostRequestsPerSec",
                                                                "PropfindRequestsPerSec",
                                                                "ProppatchRequestsPerSec",
                                                                "PutRequestsPerSec",
                                                                "SearchRequestsPerSec",
                                                                "ServiceUptime",
                                                                "TotalAllowedAsyncIORequests",
                                                                "TotalAnonymousUsers",
                                                                "TotalBlockedAsyncIORequests",
                                                                "TotalCGIRequests",
                                                                "TotalConnectionAttemptsAllInstances",
                                                                "TotalCopyRequests",
                                                                "TotalDeleteRequests",
                                                                "TotalFilesReceived",
                                                                "TotalFilesSent",
                                                                "TotalFilesTransferred",
                                                                "TotalGetRequests",
                                                                "TotalHeadRequests",
                                                                "TotalISAPIExtensionRequests",
                                                                "TotalLockedErrors",
                                                                "TotalLockRequests",
                                                                "TotalLogonAttempts",
                                                                "TotalMethodRequests",
                                                                "TotalMethodRequestsPerSec",
                                                                "TotalMkcolRequests",
                                                                "TotalMoveRequests",
                                                                "TotalNonAnonymousUsers",
                                                                "TotalNotFoundErrors",
                                                                "TotalOptionsRequests",
                                                                "TotalOtherRequestMethods",
                                                                "TotalPostRequests",
                                                                "TotalPropfindRequests",
                                                                "TotalProppatchRequests",
                                                                "TotalPutRequests",
                                                                "TotalRejectedAsyncIORequests",
                                                                "TotalSearchRequests",
                                                                "TotalTraceRequests",
                                                                "TotalUnlockRequests",
                                                                "TraceRequestsPerSec",
                                                                "UnlockRequestsPerSec"};
  // Kept apart from kNumbers because these values are text and cannot go into a vector of doubles.
  // A further name added here would also need a field in PerfFormattedRow before its value could
  // be kept.
  static constexpr std::array<std::string_view, 3> kTexts = {"Caption", "Description", "Name"};
};

// Has the same layout as the web service class and differs only in its constants, so code
// templated on the row type can serve both through kClass, kNumbers and kTexts.
struct Win32_PerfFormattedData_Counters_HTTPServiceRequestQueues : PerfFormattedRow {
  static constexpr std::string_view kClass = "Win32_PerfFormattedData_Counters_HTTPServiceRequestQueues";
  // Six names for a size of six; the same rule holds here, that a size larger than the list leaves
  // empty names at the end. In this order CurrentQueueSize comes third, after ArrivalRate and
  // CacheHitRate, so it follows those two in Numbers.
  static constexpr std::array<std::string_view, 6> kNumbers = {"ArrivalRate",      "CacheHitRate",
                                                               "CurrentQueueSize", "MaxQueueItemAge",
                                                               "RejectedRequests", "RejectionRate"};
  // Name alone, without the Caption and Description that the web service class lists. It stays an
  // array of one so that the same loop can run over either class.
  static constexpr std::array<std::string_view, 1> kTexts = {"Name"};
};

// The element type of the vector selects the class. A vector of a derived row does not convert to
// a vector of PerfFormattedRow, so each class needs its own overload, and a new class needs one
// more. Check the returned Error before reading the rows: an empty vector alone does not tell a
// failed query from one without instances.
Error QueryRows(std::vector<Win32_PerfFormattedData_W3SVC_WebService>& out);
Error QueryRows(std::vector<Win32_PerfFormattedData_Counters_HTTPServiceRequestQueues>& out);

}  // namespace ostrel::platform
