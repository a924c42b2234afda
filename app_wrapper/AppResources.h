/*
 * Numeric ids shared by the dialog and menu resources, the menu tables and the command handling;
 * every id here is distinct.
 */
#pragma once
// Ids of the application's windows, menus, commands and dialog controls.

#define IDD_DIALOG_MAIN 40001
#define IDD_DIALOG_PREF 40002
#define IDR_MENU1 40004

// Command ids arrive as the low word of WM_COMMAND and are matched in MainDlgProc.
#define kCmdAbout 40005
#define kCmdPreferences 40006
#define kCmdQuit 40007

#define kPrefDriverList 40008
#define kPrefInDeviceList 40009
#define kPrefOutDeviceList 40010
#define kPrefIOVectorList 40011
#define kPrefSignalVectorList 40012
#define kPrefSampleRateList 40013
#define kPrefIn1List 40014
#define kPrefIn2List 40015
#define kPrefOut2List 40016
#define kPrefOut1List 40017
#define kPrefMidiInList 40018
#define kPrefMidiOutList 40019
#define kPrefMidiInChannelList 40020
#define kPrefMidiOutChannelList 40021
#define kPrefAudioMidiSetupButton 40022
#define kPrefMonoCheck 40023
#define kPrefApplyButton 40024
