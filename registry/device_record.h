#pragma once
// The device record and its parts as plain values: field access and the
// checks a record passes before any of it is applied. None of these needs a
// device, so a document is checked whole before a load touches one.
#include "value.h"

namespace chronode {

// The record's value under key; fails with the text the browser knows when
// the key is absent.
const Value& requiredKey(const Value& settingsDict, const std::string& key);

// The channel numbers of a conditional-filter list in either of its forms:
// a list of numbers, or a map of channel number to on/off.
Value conditionalFilterChannels(const Value& listCondFilter);

// The "value" of a wrapped field ({"key": {"value": ...}}), or null when absent.
Value wrappedValue(const Value& record, const char* key);
// The "value" of a wrapped field that must be there.
Value requiredWrappedValue(const Value& record, const char* key);
// True when the record has the key and its value is true.
bool flagIsSet(const Value& record, const char* key);

// The device-wide settings (null when there are none; the conditional
// filter as two lists of channel numbers; name and comments of older
// documents moved in from the top level).
Value checkedDeviceSettings(const Value& settingsDict, bool isVirtualDevice);
// The records of a channel list with their values converted (trigger levels
// to floats; dead times, delays and dividers to integers); fails on the
// first record or value that does not fit, naming it.
Value checkedChannelRecords(const Value& channelDictList);
// The "channels" list of a device record, checked.
Value checkedChannelList(const Value& settingsDict);
void checkSoftwareClockRecord(const Value& record);
void checkNetworkRecord(const Value& record);
// Fails, naming the field, on a device record that could not be applied whole.
void checkDeviceRecord(const Value& settingsDict, bool isVirtualDevice);

// ---- What applying a document reads from its records ----
// The member's value, or null when absent.
Value member(const Value& record, const char* key);
// "isVirtual" and the like: true, or the number 1.
bool isTrue(const Value& v);
// The measurement record's class name: "read_settings"."name" in the saved
// form, "extra_settings"."pyClassName" in the earlier form without read
// settings; null when the record names none.
Value measurementClass(const Value& record);
// The constructor's positional arguments: the values of the init settings
// marked as arguments, in order, leaving out values that are null or absent.
Args constructorArgs(const Value& init_settings);

}  // namespace chronode
