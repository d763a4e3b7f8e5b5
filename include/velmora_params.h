/* Parameter ids of the applet and the values of its enumeration parameters.
 * Ids go to Fg_setParameterWithType / Fg_getParameterWithType as paramId. */
#ifndef VELMORA_PARAMS_H
#define VELMORA_PARAMS_H

/* ---- Parameter ids ---- */

/* Acquisition master and miscellaneous */
#define FG_PORT                            3000
/* Every fixed id in this header is distinct and below FG_DIRECT_REGISTER_BASE (the largest is
   FG_GEN_START, 30113), so the per-register ids from 50001 upward cannot collide with them; a new
   id has to keep both properties. */
#define FG_TIMEOUT                         600
#define FG_CAMSTATUS                       2000
#define FG_TWOCAMMODEL                     2100
#define FG_TRANSFER_LEN                    5210
#define FG_LINEALIGNMENT                   4020
#define FG_CAMSTATUS_EXTENDED              2050
#define FG_REVNR                           99
#define FG_IMAGE_TAG                       22000
#define FG_TIMESTAMP                       22020
#define FG_TIMESTAMP_LONG                  22030
#define FG_APPLET_ID                       24010
#define FG_APPLET_VERSION                  24020
#define FG_APPLET_REVISION                 24030
#define FG_DMASTATUS                       24092
#define FG_PLX_CLK                         24102
#define FG_MEASURED_PCIE_CLK               24103
#define FG_FPGA_CLK                        24104
#define FG_GLOBAL_ACCESS                   24110
#define FG_DOC_URL                         24112
#define FG_PARAM_DESCR                     24114
#define FG_REG_VALUE_STRING                24115
#define FG_APC_STOP_TIMEOUT                601

/* CameraLink port */
#define FG_CAMERA_TYPE                     30001
#define FG_CAMPORT_CONFIG                  30000
#define FG_USEDVAL                         5025
/* FG_FORMAT values differ from the codes of the board's OutputFormat register (0 = 8-bit, 1 =
   16-bit in zefo_hw.h); FG_GRAY, for instance, is 3. */
#define FG_FORMAT                          700
#define FG_PIXELDEPTH                      4000
#define FG_CAMERA_LINK_CAMTYP              11011
#define FG_BITALIGNMENT                    4010
/* Serial colour mapping; created only for a colour port A, which this applet never has. */
#define FG_RGB_MAP_RED                     9200
#define FG_RGB_MAP_GREEN                   9210
#define FG_RGB_MAP_BLUE                    9220

/* Window */
#define FG_WIDTH                           100
#define FG_HEIGHT                          200
#define FG_XOFFSET                         300
#define FG_YOFFSET                         400

/* Sensor readout */
#define FG_SENSORREADOUT                   5050
#define FG_SENSORREADOUT_TAPS              5051
#define FG_SENSORREADOUT_DIREC             5052

/* Generator */
#define FG_GEN_ENABLE                      30099
#define FG_GEN_START                       30113
#define FG_GEN_PASSIVE                     30100
#define FG_GEN_ACTIVE                      30101
#define FG_GEN_LINE_WIDTH                  30103
#define FG_GEN_TAP1                        30108
#define FG_GEN_TAP2                        30109
#define FG_GEN_TAP3                        30110
#define FG_GEN_TAP4                        30111
#define FG_GEN_WIDTH                       30102
#define FG_GEN_HEIGHT                      30104
#define FG_GEN_LINE_GAP                    30105
#define FG_GEN_FREQ                        30106
#define FG_GEN_ACCURACY                    30107
#define FG_GEN_ROLL                        30112

/* Image selector */
#define FG_IMG_SELECT_PERIOD               25110
#define FG_IMG_SELECT                      25111

/* Line trigger and shaft encoder */
#define FG_LINETRIGGERMODE                 8102
#define FG_IMGTRIGGERMODE                  8104
#define FG_LINETRIGGERINSRC                8112
#define FG_LINETRIGGERINPOLARITY           8115
/* Without ExSync pulses on CC1 the simulated camera takes no line at all, so no frame fills. */
#define FG_EXSYNCON                        8300
#define FG_IMGTRIGGERON                    8106
#define FG_LINE_DOWNSCALE                  24040
#define FG_LINE_DOWNSCALEINIT              24050
#define FG_LINETRIGGERDELAY                8900
#define FG_EXSYNCINVERT                    8200
#define FG_EXSYNCPOLARITY                  8420
/* The board's ExSync registers hold exposure and period as 16 ns ticks minus one; the default
   exposure of 19.008 us is 1188 ticks, written as 1187, and is also the exposure at which the
   simulated camera's brightness is nominal. */
#define FG_LINEEXPOSURE                    10030
/* At the simulated camera's default of 100000 lines per second, a period shorter than 10 us (625
   ticks) loses lines to overtrigger, which ZefoSimOvertriggerCount reports. */
#define FG_LINEPERIODE                     96
#define FG_IMGTRIGGERINSRC                 8113
#define FG_STROBEPULSEINVERT               8730
#define FG_FLASH_POLARITY                  24060
#define FG_IMGTRIGGERINPOLARITY            8116
#define FG_SETSOFTWARETRIGGER              8801
#define FG_FLASHON                         8600
#define FG_STROBEPULSEDELAY                8700
#define FG_IMGTRIGGERGATEDELAY             8118
/* External line triggers that arrive within exposure plus dead time are counted by the simulation
   as lines lost to overtrigger. */
#define FG_DEADTIME                        8450
#define FG_DEADTIME_OFFSET                 8460
/* With pacing off the simulation's virtual time stands still while only the host can start a
   frame, so a software trigger is one of the events that lets such an acquisition move on. */
#define FG_SENDSOFTWARETRIGGER             8800
#define FG_SHAFTENCODERINSRC               9100
#define FG_SHAFTENCODERON                  9110
#define FG_SHAFTENCODERLEADING             9120

/* CC signal mapping and digital I/O */
#define FG_CCSEL0                          14001
#define FG_CCSEL1                          14002
#define FG_CCSEL2                          14003
#define FG_CCSEL3                          14004
/* In the simulation a digital output can be wired back to an input (inN=outM), and inputs read
   back through AATrg_DigitalIn as they stood at the latest virtual time an acquisition reached, 0
   before any acquisition. */
#define FG_DIGIO_OUTPUT                    14020
#define FG_DIGIO_INPUT                     14010
#define FG_CCSEL                           14000

/* Knee LUT and processing */
#define FG_KNEE_LUT                        12100
#define FG_KNEE_LUT_FILE                   12110
#define FG_KNEE_LUT_SAVE_LOAD_FILE         12120
#define FG_KNEE_LUT_OFFSET                 12102
#define FG_KNEE_LUT_SCALE                  12101
#define FG_KNEE_LUT_GAMMA                  12103
#define FG_KNEE_LUT_INVERT                 12104
#define FG_SCALINGFACTOR_RED               13000
#define FG_SCALINGFACTOR_GREEN             13030
#define FG_SCALINGFACTOR_BLUE              13010

/* Line shading */
#define FG_LINESHADING_SUB_ENABLE          24082
#define FG_LINESHADING_MULT_ENABLE         24083
#define FG_LINESHADING_MODE                24087
#define FG_SHADING_WIDTH                   24089
#define FG_AUTO_SHADING_WIDTH              24090
#define FG_LINESHADING_SUB_FILENAME        24085
#define FG_LINESHADING_MULT_FILENAME       24084
#define FG_LINESHADING_LOAD_FROM_FILE      24086
#define FG_CLEAR_SHADINGDATA               24080

/* Direct register access (only with ZEFO_ENABLE_DRA): one parameter per design register,
 * id = FG_DIRECT_REGISTER_BASE + the register's index in the design table (from 1). */
#define FG_DIRECT_REGISTER_BASE            50000

/* ---- Enumeration values ---- */

/* Switches and yes/no */
#define FG_OFF                             0
/* FG_ON equals FG_YES and FG_OFF equals FG_NO, so either pair gives the same value for a switch
   parameter. */
#define FG_ON                              1
#define FG_NO                              0
#define FG_YES                             1

/* FG_FORMAT */
#define FG_GRAY                            3
#define FG_GRAY16                          1
#define FG_COL24                           2
#define FG_COL48                           6

/* FG_BITALIGNMENT */
#define FG_RIGHT_ALIGNED                   0
#define FG_LEFT_ALIGNED                    1

/* FG_CAMERA_LINK_CAMTYP */
#define FG_CL_SINGLETAP_8_BIT              8
#define FG_CL_SINGLETAP_10_BIT             10
#define FG_CL_SINGLETAP_12_BIT             12
#define FG_CL_SINGLETAP_14_BIT             14
#define FG_CL_SINGLETAP_16_BIT             16
#define FG_CL_DUALTAP_8_BIT                108
#define FG_CL_DUALTAP_10_BIT               110
#define FG_CL_DUALTAP_12_BIT               112
#define FG_CL_LITE_8_BIT                   130
#define FG_CL_LITE_10_BIT                  140
#define FG_CL_MEDIUM_8_BIT                 208
#define FG_CL_MEDIUM_10_BIT                210
#define FG_CL_MEDIUM_12_BIT                212
#define FG_CL_MEDIUM_RGB_30                216
#define FG_CL_MEDIUM_RGB_36                218
#define FG_CL_8BIT_FULL_8                  308
#define FG_CL_8BIT_FULL_10                 310
#define FG_CL_RGB                          500

/* FG_RGB_MAP_RED/GREEN/BLUE */
#define FG_MAP_PIXEL0                      0
#define FG_MAP_PIXEL1                      1
#define FG_MAP_PIXEL2                      2

/* FG_GEN_ENABLE */
#define FG_CAMPORT                         0
#define FG_GENERATOR                       1

/* FG_SENSORREADOUT */
#define SMODE_UNCHANGED                    0
#define SMODE_TAB2_0                       1
#define SMODE_TAB4_0                       2
#define SMODE_REVERSE                      3
#define SMODE_TAB2_1                       4
#define SMODE_TAB4_1                       5
#define SMODE_TAB2_2                       6
#define SMODE_TAB4_2                       7
#define SMODE_TAB4_5                       8
#define SMODE_TAB4_3                       9
#define SMODE_TAB4_4                       10
#define SMODE_TAB4_6                       11
#define SMODE_TAB8_0                       30
#define SMODE_TAB8_1                       31
#define SMODE_TAB8_2                       32
#define SMODE_TAB8_3                       33
#define SMODE_TAB8_4                       34
#define SMODE_TAB8_5                       35

/* FG_LINETRIGGERMODE and FG_IMGTRIGGERMODE */
#define FREE_RUN                           0
#define GRABBER_CONTROLLED                 1
#define ASYNC_TRIGGER                      2
#define ASYNC_GATED                        5
#define GRABBER_CONTROLLED_GATED           6
#define ASYNC_GATED_MULTIFRAME             6

/* FG_CCSEL0..FG_CCSEL3 and the elements of FG_CCSEL */
#define CC_EXSYNC                          0
#define CC_HDSYNC                          1
#define CC_STROBEPULSE                     2
#define CC_CLK                             3
#define CC_GND                             4
#define CC_VCC                             5
#define CC_NOT_EXSYNC                      6
#define CC_NOT_HDSYNC                      7
#define CC_NOT_STROBEPULSE                 8

/* FG_KNEE_LUT_SAVE_LOAD_FILE */
#define FG_LOAD_LUT_FROM_FILE              0
#define FG_SAVE_LUT_TO_FILE                1

/* FG_LINESHADING_MODE */
#define SHADING_OFF                        0
#define SHADING_SUB                        1
#define SHADING_MULT                       2
#define SHADING_SUB_MULT                   3

#endif
