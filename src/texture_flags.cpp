// The country codes of the flag atlas and their lookup.
#include "texture.h"

#include <cstring>

// Finds the place of a country's flag in the atlas from its two-letter code. The index of a code
// in this table is also its cell in the picture, so inserting or moving an entry shifts the flags
// that follow. The lookup halves the table and relies on the ascending order.
const char texture_flag_codes[texture_flag_count][3] = {
    "AD", "AE", "AF", "AG", "AI", "AL", "AM", "AN", "AO", "AQ", "AR", "AS", "AT", "AU",
    "AW", "AX", "AZ", "BA", "BB", "BD", "BE", "BF", "BG", "BH", "BI", "BJ", "BL", "BM",
    "BN", "BO", "BR", "BS", "BT", "BV", "BW", "BY", "BZ", "CA", "CC", "CD", "CF", "CG",
    "CH", "CI", "CK", "CL", "CM", "CN", "CO", "CR", "CS", "CU", "CV", "CX", "CY", "CZ",
    "DE", "DJ", "DK", "DM", "DO", "DZ", "EC", "EE", "EG", "EH", "ER", "ES", "ET", "FI",
    "FJ", "FK", "FM", "FO", "FR", "FX", "GA", "GB", "GD", "GE", "GF", "GG", "GH", "GI",
    "GL", "GM", "GN", "GP", "GQ", "GR", "GS", "GT", "GU", "GW", "GY", "HK", "HM", "HN",
    "HR", "HT", "HU", "ID", "IE", "IL", "IN", "IO", "IQ", "IR", "IS", "IT", "JE", "JM",
    "JO", "JP", "KE", "KG", "KH", "KI", "KM", "KN", "KP", "KR", "KW", "KY", "KZ", "LA",
    "LB", "LC", "LI", "LK", "LR", "LS", "LT", "LU", "LV", "LY", "MA", "MC", "MD", "ME",
    "MF", "MG", "MH", "MK", "ML", "MM", "MN", "MO", "MP", "MQ", "MR", "MS", "MT", "MU",
    "MV", "MW", "MX", "MY", "MZ", "NA", "NC", "NE", "NF", "NG", "NI", "NL", "NO", "NP",
    "NR", "NU", "NZ", "OM", "PA", "PE", "PF", "PG", "PH", "PK", "PL", "PM", "PN", "PR",
    "PS", "PT", "PW", "PY", "QA", "RE", "RO", "RS", "RU", "RW", "SA", "SB", "SC", "SD",
    "SE", "SG", "SH", "SI", "SJ", "SK", "SL", "SM", "SN", "SO", "SR", "ST", "SV", "SY",
    "SZ", "TC", "TD", "TF", "TG", "TH", "TJ", "TK", "TL", "TM", "TN", "TO", "TP", "TR",
    "TT", "TV", "TW", "TZ", "UA", "UG", "UM", "US", "UY", "UZ", "VA", "VC", "VE", "VG",
    "VI", "VN", "VU", "WF", "WS", "XT", "YE", "YT", "YU", "ZA", "ZM", "ZW",
};

// "AW" has index 14, which is column 0 of row 1, so the result is u = 0 and v = 0.046875.
void texture_flag_offset(const char* country, float* u, float* v)
{
    // Binary search over the sorted table, comparing bytes exactly (case-sensitive).
    int low = 0, high = texture_flag_count - 1;
    // A null country skips the search and gets the unknown flag, as does a code that is not found.
    while (country && low <= high) {
        int mid = (low + high) / 2;
        // The third byte compared is the terminator, so a longer string such as "ADX" does not
        // match "AD".
        int order = strncmp(country, texture_flag_codes[mid], 3);
        if (order == 0) {
            *u = static_cast<float>(mid % texture_flag_columns) * texture_flag_width;
            *v = static_cast<float>(mid / texture_flag_columns) * texture_flag_height;
            return;
        }
        if (order < 0)
            high = mid - 1;
        else
            low = mid + 1;
    }
    *u = 0;
    *v = texture_flag_unknown_v;
}
