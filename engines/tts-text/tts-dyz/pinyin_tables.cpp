// The compiled-in pronunciation inventories. Codes and feature positions index these tables,
// so every entry stays exactly where it is.
#include "pinyin_tables.h"

// Mandarin spelled forms: standard syllables, letters, extra syllables, erhua, biang.
const char* const g_mandarin_pinyin_array[692] = {
    /*   0 */ "a", "ai", "an", "ang", "ao", "ba", "bai", "ban", "bang", "bao",
    /*  10 */ "bei", "ben", "beng", "bi", "bian", "biao", "bie", "bin", "bing", "bo",
    /*  20 */ "bu", "ca", "cai", "can", "cang", "cao", "ce", "cen", "ceng", "cha",
    /*  30 */ "chai", "chan", "chang", "chao", "che", "chen", "cheng", "chi", "chong", "chou",
    /*  40 */ "chu", "chua", "chuai", "chuan", "chuang", "chui", "chun", "chuo", "ci", "cong",
    /*  50 */ "cou", "cu", "cuan", "cui", "cun", "cuo", "da", "dai", "dan", "dang",
    /*  60 */ "dao", "de", "dei", "den", "deng", "di", "dia", "dian", "diao", "die",
    /*  70 */ "ding", "diu", "dong", "dou", "du", "duan", "dui", "dun", "duo", "e",
    /*  80 */ "E", "ei", "en", "eng", "er", "fa", "fan", "fang", "fei", "fen",
    /*  90 */ "feng", "fo", "fou", "fu", "ga", "gai", "gan", "gang", "gao", "ge",
    /* 100 */ "gei", "gen", "geng", "gong", "gou", "gu", "gua", "guai", "guan", "guang",
    /* 110 */ "gui", "gun", "guo", "ha", "hai", "han", "hang", "hao", "he", "hei",
    /* 120 */ "hen", "heng", "hm", "hng", "hong", "hou", "hu", "hua", "huai", "huan",
    /* 130 */ "huang", "hui", "hun", "huo", "ji", "jia", "jian", "jiang", "jiao", "jie",
    /* 140 */ "jin", "jing", "jiong", "jiu", "ju", "juan", "jue", "jun", "ka", "kai",
    /* 150 */ "kan", "kang", "kao", "ke", "kei", "ken", "keng", "kong", "kou", "ku",
    /* 160 */ "kua", "kuai", "kuan", "kuang", "kui", "kun", "kuo", "la", "lai", "lan",
    /* 170 */ "lang", "lao", "le", "lei", "leng", "li", "lia", "lian", "liang", "liao",
    /* 180 */ "lie", "lin", "ling", "liu", "lo", "long", "lou", "lu", "lv", "luan",
    /* 190 */ "lve", "lun", "luo", "m", "ma", "mai", "man", "mang", "mao", "me",
    /* 200 */ "mei", "men", "meng", "mi", "mian", "miao", "mie", "min", "ming", "miu",
    /* 210 */ "mo", "mou", "mu", "n", "na", "nai", "nan", "nang", "nao", "ne",
    /* 220 */ "nei", "nen", "neng", "ng", "ni", "nia", "nian", "niang", "niao", "nie",
    /* 230 */ "nin", "ning", "niu", "nong", "nou", "nu", "nv", "nuan", "nve", "nuo",
    /* 240 */ "o", "ou", "pa", "pai", "pan", "pang", "pao", "pei", "pen", "peng",
    /* 250 */ "pi", "pian", "piao", "pie", "pin", "ping", "po", "pou", "pu", "qi",
    /* 260 */ "qia", "qian", "qiang", "qiao", "qie", "qin", "qing", "qiong", "qiu", "qu",
    /* 270 */ "quan", "que", "qun", "ran", "rang", "rao", "re", "ren", "reng", "ri",
    /* 280 */ "rong", "rou", "ru", "rua", "ruan", "rui", "run", "ruo", "sa", "sai",
    /* 290 */ "san", "sang", "sao", "se", "sen", "seng", "sha", "shai", "shan", "shang",
    /* 300 */ "shao", "she", "shei", "shen", "sheng", "shi", "shou", "shu", "shua", "shuai",
    /* 310 */ "shuan", "shuang", "shui", "shun", "shuo", "si", "song", "sou", "su", "suan",
    /* 320 */ "sui", "sun", "suo", "ta", "tai", "tan", "tang", "tao", "te", "teng",
    /* 330 */ "ti", "tian", "tiao", "tie", "ting", "tong", "tou", "tu", "tuan", "tui",
    /* 340 */ "tun", "tuo", "wa", "wai", "wan", "wang", "wei", "wen", "weng", "wo",
    /* 350 */ "wu", "xi", "xia", "xian", "xiang", "xiao", "xie", "xin", "xing", "xiong",
    /* 360 */ "xiu", "xu", "xuan", "xue", "xun", "ya", "yan", "yang", "yao", "ye",
    /* 370 */ "yi", "yin", "ying", "yo", "yong", "you", "yu", "yuan", "yue", "yun",
    /* 380 */ "za", "zai", "zan", "zang", "zao", "ze", "zei", "zen", "zeng", "zha",
    /* 390 */ "zhai", "zhan", "zhang", "zhao", "zhe", "zhei", "zhen", "zheng", "zhi", "zhong",
    /* 400 */ "zhou", "zhu", "zhua", "zhuai", "zhuan", "zhuang", "zhui", "zhun", "zhuo", "zi",
    /* 410 */ "zong", "zou", "zu", "zuan", "zui", "zun", "zuo", "al", "bl", "cl",
    /* 420 */ "dl", "el", "fl", "gl", "hl", "il", "jl", "kl", "ll", "ml",
    /* 430 */ "nl", "ol", "pl", "ql", "rl", "sl", "tl", "ul", "vl", "wla",
    /* 440 */ "wlb", "wlc", "xla", "xlb", "yl", "zl", "ddl", "dtl", "fiao", "go",
    /* 450 */ "ki", "nun", "so", "tei", "to", "bun", "gi", "ho", "ko", "pe",
    /* 460 */ "ra", "banr", "baor", "bar", "beir", "bengr", "bir", "bur", "car", "changr",
    /* 470 */ "char", "chengr", "chuangr", "chuir", "chunr", "chuor", "cir", "danr", "daor", "dianr",
    /* 480 */ "diaor", "dingr", "dir", "dunr", "fangr", "far", "fengr", "fur", "ganr", "gaor",
    /* 490 */ "gengr", "genr", "ger", "guanr", "guar", "gunr", "guor", "hair", "her", "huangr",
    /* 500 */ "huar", "huir", "hur", "jianr", "jiaor", "jiar", "jier", "jingr", "juanr", "juer",
    /* 510 */ "kanr", "kongr", "kour", "kuanr", "lanr", "ler", "liangr", "lianr", "lvr", "mar",
    /* 520 */ "menr", "mianr", "mor", "nar", "niur", "pair", "panr", "pianr", "piaor", "pingr",
    /* 530 */ "pur", "qianr", "qiaor", "qiur", "quanr", "qunr", "qur", "rangr", "renr", "shaor",
    /* 540 */ "shenr", "shir", "shuor", "shuar", "tangr", "tanr", "taor", "ter", "tianr", "tiaor",
    /* 550 */ "tour", "tuir", "wanr", "weir", "xianr", "xiar", "xier", "xingr", "xinr", "xiongr",
    /* 560 */ "yar", "yingr", "yinr", "yir", "your", "yuanr", "yur", "zaor", "zar", "zhaor",
    /* 570 */ "zhenr", "zhir", "zhongr", "zhour", "zhuanr", "zhunr", "zhur", "jinr", "yangr", "qir",
    /* 580 */ "hanr", "duir", "zhunr", "gair", "yaor", "mingr", "paor", "zher", "yanr", "fanr",
    /* 590 */ "huor", "huanr", "kuair", "tuor", "ong", "meir", "liar", "lir", "chongr", "pir",
    /* 600 */ "air", "sunr", "bianr", "sir", "dour", "zongr", "duor", "liur", "dier", "lour",
    /* 610 */ "lunr", "por", "ker", "guair", "zhuor", "guangr", "xiaor", "nvr", "pangr", "fenr",
    /* 620 */ "naor", "xiangr", "liaor", "hangr", "zir", "har", "zuir", "bor", "zhuir", "shur",
    /* 630 */ "tier", "haor", "chour", "sangr", "gongr", "chaor", "wengr", "cair", "mir", "sher",
    /* 640 */ "congr", "luor", "niaor", "shur", "mangr", "chair", "lur", "lengr", "tingr", "jiur",
    /* 650 */ "suor", "hunr", "wor", "heir", "benr", "lar", "zuor", "dair", "xir", "dongr",
    /* 660 */ "guir", "shanr", "bingr", "zhar", "hour", "miaor", "zhuar", "sair", "yer", "wenr",
    /* 670 */ "tair", "bangr", "tongr", "penr", "maor", "nir", "dangr", "xiur", "lingr", "shour",
    /* 680 */ "gur", "chuanr", "chir", "kuangr", "duanr", "chur", "suir", "tuanr", "cher", "shuir",
    /* 690 */ "niangr", "biang",
};

// Mandarin phone forms: initial, blank, final; or the final alone.
const char* const Mandarinpinyinarray1[692] = {
    /*   0 */ "a", "ai", "an", "ang", "ao", "b a", "b ai", "b an", "b ang", "b ao",
    /*  10 */ "b ei", "b en", "b eng", "b i", "b ian", "b iao", "b ie", "b in", "b ing", "b o",
    /*  20 */ "b u", "c a", "c ai", "c an", "c ang", "c ao", "c e", "c en", "c eng", "ch a",
    /*  30 */ "ch ai", "ch an", "ch ang", "ch ao", "ch e", "ch en", "ch eng", "ch iii", "ch ong", "ch ou",
    /*  40 */ "ch u", "ch ua", "ch uai", "ch uan", "ch uang", "ch uei", "ch uen", "ch uo", "c ii", "c ong",
    /*  50 */ "c ou", "c u", "c uan", "c uei", "c uen", "c uo", "d a", "d ai", "d an", "d ang",
    /*  60 */ "d ao", "d e", "d ei", "d en", "d eng", "d i", "d ia", "d ian", "d iao", "d ie",
    /*  70 */ "d ing", "d iou", "d ong", "d ou", "d u", "d uan", "d uei", "d uen", "d uo", "e",
    /*  80 */ "E", "ei", "en", "eng", "er", "f a", "f an", "f ang", "f ei", "f en",
    /*  90 */ "f eng", "f o", "f ou", "f u", "g a", "g ai", "g an", "g ang", "g ao", "g e",
    /* 100 */ "g ei", "g en", "g eng", "g ong", "g ou", "g u", "g ua", "g uai", "g uan", "g uang",
    /* 110 */ "g uei", "g uen", "g uo", "h a", "h ai", "h an", "h ang", "h ao", "h e", "h ei",
    /* 120 */ "h en", "h eng", "hm", "hng", "h ong", "h ou", "h u", "h ua", "h uai", "h uan",
    /* 130 */ "h uang", "h uei", "h uen", "h uo", "j i", "j ia", "j ian", "j iang", "j iao", "j ie",
    /* 140 */ "j in", "j ing", "j iong", "j iou", "j v", "j van", "j ve", "j vn", "k a", "k ai",
    /* 150 */ "k an", "k ang", "k ao", "k e", "k ei", "k en", "k eng", "k ong", "k ou", "k u",
    /* 160 */ "k ua", "k uai", "k uan", "k uang", "k uei", "k uen", "k uo", "l a", "l ai", "l an",
    /* 170 */ "l ang", "l ao", "l e", "l ei", "l eng", "l i", "l ia", "l ian", "l iang", "l iao",
    /* 180 */ "l ie", "l in", "l ing", "l iou", "l o", "l ong", "l ou", "l u", "l v", "l uan",
    /* 190 */ "l ve", "l uen", "l uo", "m", "m a", "m ai", "m an", "m ang", "m ao", "m e",
    /* 200 */ "m ei", "m en", "m eng", "m i", "m ian", "m iao", "m ie", "m in", "m ing", "m iou",
    /* 210 */ "m o", "m ou", "m u", "n", "n a", "n ai", "n an", "n ang", "n ao", "n e",
    /* 220 */ "n ei", "n en", "n eng", "ng", "n i", "n ia", "n ian", "n iang", "n iao", "n ie",
    /* 230 */ "n in", "n ing", "n iou", "n ong", "n ou", "n u", "n v", "n uan", "n ve", "n uo",
    /* 240 */ "o", "ou", "p a", "p ai", "p an", "p ang", "p ao", "p ei", "p en", "p eng",
    /* 250 */ "p i", "p ian", "p iao", "p ie", "p in", "p ing", "p o", "p ou", "p u", "q i",
    /* 260 */ "q ia", "q ian", "q iang", "q iao", "q ie", "q in", "q ing", "q iong", "q iou", "q v",
    /* 270 */ "q van", "q ve", "q vn", "r an", "r ang", "r ao", "r e", "r en", "r eng", "r iii",
    /* 280 */ "r ong", "r ou", "r u", "r ua", "r uan", "r uei", "r uen", "r uo", "s a", "s ai",
    /* 290 */ "s an", "s ang", "s ao", "s e", "s en", "s eng", "sh a", "sh ai", "sh an", "sh ang",
    /* 300 */ "sh ao", "sh e", "sh ei", "sh en", "sh eng", "sh iii", "sh ou", "sh u", "sh ua", "sh uai",
    /* 310 */ "sh uan", "sh uang", "sh uei", "sh uen", "sh uo", "s ii", "s ong", "s ou", "s u", "s uan",
    /* 320 */ "s uei", "s uen", "s uo", "t a", "t ai", "t an", "t ang", "t ao", "t e", "t eng",
    /* 330 */ "t i", "t ian", "t iao", "t ie", "t ing", "t ong", "t ou", "t u", "t uan", "t uei",
    /* 340 */ "t uen", "t uo", "ua", "uai", "uan", "uang", "uei", "uen", "ueng", "uo",
    /* 350 */ "u", "x i", "x ia", "x ian", "x iang", "x iao", "x ie", "x in", "x ing", "x iong",
    /* 360 */ "x iou", "x v", "x van", "x ve", "x vn", "ia", "ian", "iang", "iao", "ie",
    /* 370 */ "i", "in", "ing", "iou", "iong", "iou", "v", "van", "ve", "vn",
    /* 380 */ "z a", "z ai", "z an", "z ang", "z ao", "z e", "z ei", "z en", "z eng", "zh a",
    /* 390 */ "zh ai", "zh an", "zh ang", "zh ao", "zh e", "zh ei", "zh en", "zh eng", "zh iii", "zh ong",
    /* 400 */ "zh ou", "zh u", "zh ua", "zh uai", "zh uan", "zh uang", "zh uei", "zh uen", "zh uo", "z ii",
    /* 410 */ "z ong", "z ou", "z u", "z uan", "z uei", "z uen", "z uo", "eyl", "bl iyl", "sl iyl",
    /* 420 */ "dl iyl", "iyl", "ehl fl", "jhl iyl", "eyl chl", "ayl", "jhl eyl", "kl eyl", "ehl ll", "ehl ml",
    /* 430 */ "ehl nl", "owl", "pl iyl", "kl yuwl", "aal rl", "ehl sl", "tl iyl", "yuwl", "vl iyl", "dl ahl",
    /* 440 */ "bl ahl", "ll yuwl", "ehl", "kl sl", "wl ayl", "zl iyl", "d ao", "t e", "f iao", "g o",
    /* 450 */ "k i", "n uen", "s o", "t ei", "t o", "b vn", "g i", "h o", "k o", "p e",
    /* 460 */ "r a", "b anr", "b aor", "b ar", "b eir", "b engr", "b ir", "b ur", "c ar", "ch angr",
    /* 470 */ "ch ar", "ch engr", "ch uangr", "ch ueir", "ch uenr", "ch uor", "c ir", "d anr", "d aor", "d ianr",
    /* 480 */ "d iaor", "d ingr", "d ir", "d uenr", "f angr", "f ar", "f engr", "f ur", "g anr", "g aor",
    /* 490 */ "g engr", "g enr", "g eR", "g uanr", "g uar", "g uenr", "g uor", "h air", "h eR", "h uangr",
    /* 500 */ "h uar", "h ueir", "h ur", "j ianr", "j iaor", "j iar", "j ier", "j ingr", "j uanr", "j ver",
    /* 510 */ "k anr", "k ongr", "k our", "k uanr", "l anr", "l eR", "l iangr", "l ianr", "l vr", "m ar",
    /* 520 */ "m enr", "m ianr", "m or", "n ar", "n iour", "p air", "p anr", "p ianr", "p iaor", "p ingr",
    /* 530 */ "p ur", "q ianr", "q iaor", "q iour", "q uanr", "q uenr", "q ur", "r angr", "r enr", "sh aor",
    /* 540 */ "sh enr", "sh iiir", "sh uor", "sh uar", "t angr", "t anr", "t aor", "t eR", "t ianr", "t iaor",
    /* 550 */ "t our", "t ueir", "uanr", "ueir", "x ianr", "x iar", "x ier", "x ingr", "x inr", "x iongr",
    /* 560 */ "iar", "ingr", "inr", "ir", "iour", "vanr", "vr", "z aor", "z ar", "zh aor",
    /* 570 */ "zh enr", "zh iiir", "zh ongr", "zh our", "zh uanr", "zh uenr", "zh ur", "j inr", "iangr", "q ir",
    /* 580 */ "h anr", "d ueir", "zh uenr", "g air", "iaor", "m ingr", "p aor", "zh eR", "ianr", "f anr",
    /* 590 */ "h uor", "h uanr", "k uair", "t uor", "ong", "m eir", "l iar", "l ir", "ch ongr", "p ir",
    /* 600 */ "air", "s uenr", "b ianr", "s iir", "d our", "z ongr", "d uor", "l iour", "d ier", "l our",
    /* 610 */ "l uenr", "p or", "k eR", "g uair", "zh uor", "g uangr", "x iaor", "n vr", "p angr", "f enr",
    /* 620 */ "n aor", "x iangr", "l iaor", "h angr", "z iir", "h ar", "z ueir", "b or", "zh ueir", "sh ur",
    /* 630 */ "t ier", "h aor", "ch our", "s angr", "g ongr", "ch aor", "uengr", "c air", "m ir", "sh er",
    /* 640 */ "c ongr", "l uor", "n iaor", "sh ur", "m angr", "ch air", "l ur", "l engr", "t ingr", "j iour",
    /* 650 */ "s uor", "h uenr", "uor", "h eir", "b enr", "l ar", "z uor", "d air", "x ir", "d ongr",
    /* 660 */ "g ueir", "sh anr", "b ingr", "zh ar", "h our", "m iaor", "zh uar", "s air", "ier", "uenr",
    /* 670 */ "t air", "b angr", "t ongr", "p enr", "m aor", "n ir", "d angr", "x iour", "l ingr", "sh our",
    /* 680 */ "g ur", "ch uanr", "ch iiir", "k uangr", "d uanr", "ch ur", "s ueir", "t uanr", "ch eR", "sh ueir",
    /* 690 */ "n iangr", "b iang",
};

// Cantonese spelled forms, in the same order as Cantonesepinyinarray1: position i here and
// position i there describe one syllable, so an insertion or swap has to be made in both.
// Syllables fill 0 to 618 and letter names 619 to 647. A code is the position times ten plus the
// tone: "nei5" is found at 403 and becomes 4035, and decoding 4035 writes "nei5" again. The
// closing consonant belongs to the spelling, so "baa" (9) and "baat" (14) are separate entries
// with separate codes.
const char* const g_cantonese_pinyin_array[648] = {
    /*   0 */ "aa", "aai", "aan", "aat", "aau", "ak", "am", "ang", "au", "baa",
    /*  10 */ "baai", "baak", "baan", "baang", "baat", "baau", "bai", "bak", "bam", "ban",
    /*  20 */ "bang", "bat", "be", "bei", "bek", "beng", "bi", "bik", "bin", "bing",
    /*  30 */ "bit", "biu", "bo", "bok", "bong", "bou", "bui", "buk", "bun", "bung",
    /*  40 */ "but", "caa", "caai", "caak", "caam", "caan", "caang", "caap", "caat", "caau",
    /*  50 */ "cai", "cak", "cam", "can", "cang", "cap", "cat", "cau", "ce", "cek",
    /*  60 */ "ceng", "ceoi", "ceon", "ceot", "ci", "cik", "cim", "cin", "cing", "cip",
    /*  70 */ "cit", "ciu", "co", "coek", "coeng", "coi", "cok", "cong", "cou", "cuk",
    /*  80 */ "cung", "cyu", "cyun", "cyut", "daa", "daai", "daam", "daan", "daap", "daat",
    /*  90 */ "dai", "dak", "dam", "dan", "dang", "dap", "dat", "dau", "de", "dei",
    /* 100 */ "dek", "deng", "deoi", "deon", "di", "dik", "dim", "din", "ding", "dip",
    /* 110 */ "dit", "diu", "do", "doe", "doek", "doeng", "doi", "dok", "dong", "dou",
    /* 120 */ "duk", "dung", "dyun", "dyut", "e", "faa", "faai", "faan", "faat", "fai",
    /* 130 */ "fan", "fat", "fau", "fe", "fei", "fo", "fok", "fong", "fu", "fui",
    /* 140 */ "fuk", "fun", "fung", "fut", "gaa", "gaai", "gaak", "gaam", "gaan", "gaang",
    /* 150 */ "gaap", "gaat", "gaau", "gai", "gam", "gan", "gang", "gap", "gat", "gau",
    /* 160 */ "ge", "gei", "geng", "geoi", "gik", "gim", "gin", "ging", "gip", "git",
    /* 170 */ "giu", "go", "goe", "goek", "goeng", "goi", "gok", "gon", "gong", "got",
    /* 180 */ "gou", "gu", "gui", "guk", "gun", "gung", "gwaa", "gwaai", "gwaak", "gwaan",
    /* 190 */ "gwaang", "gwaat", "gwai", "gwan", "gwang", "gwat", "gwik", "gwing", "gwo", "gwok",
    /* 200 */ "gwong", "gyun", "gyut", "haa", "haai", "haak", "haam", "haan", "haang", "haap",
    /* 210 */ "haau", "hai", "hak", "ham", "han", "hang", "hap", "hat", "hau", "he",
    /* 220 */ "hei", "hek", "heng", "heoi", "him", "hin", "hing", "hip", "hit", "hiu",
    /* 230 */ "ho", "hoe", "hoeng", "hoi", "hok", "hon", "hong", "hot", "hou", "huk",
    /* 240 */ "hung", "hyun", "hyut", "jaa", "jaai", "jaak", "jai", "jam", "jan", "jap",
    /* 250 */ "jat", "jau", "je", "jeng", "jeoi", "jeon", "ji", "jik", "jim", "jin",
    /* 260 */ "jing", "jip", "jit", "jiu", "jo", "joek", "joeng", "juk", "jung", "jyu",
    /* 270 */ "jyun", "jyut", "kaa", "kaai", "kaat", "kaau", "kai", "kam", "kan", "kang",
    /* 280 */ "kap", "kat", "kau", "ke", "kei", "kek", "keoi", "kik", "kim", "kin",
    /* 290 */ "king", "kit", "kiu", "ko", "koek", "koeng", "koi", "kok", "kong", "ku",
    /* 300 */ "kui", "kuk", "kung", "kut", "kwaa", "kwaai", "kwaak", "kwaang", "kwai", "kwan",
    /* 310 */ "kwik", "kwok", "kwong", "kyun", "kyut", "laa", "laai", "laak", "laam", "laan",
    /* 320 */ "laang", "laap", "laat", "laau", "lai", "lak", "lam", "lang", "lap", "lat",
    /* 330 */ "lau", "le", "lei", "lek", "leng", "leoi", "leon", "leot", "li", "lik",
    /* 340 */ "lim", "lin", "ling", "lip", "lit", "liu", "lo", "loek", "loeng", "loi",
    /* 350 */ "lok", "long", "lou", "luk", "lung", "lyun", "lyut", "m", "maa", "maai",
    /* 360 */ "maak", "maan", "maang", "maat", "maau", "mai", "mak", "man", "mang", "mat",
    /* 370 */ "mau", "me", "mei", "meng", "mi", "mik", "min", "ming", "mit", "miu",
    /* 380 */ "mo", "mok", "mong", "mou", "mui", "muk", "mun", "mung", "mut", "naa",
    /* 390 */ "naai", "naam", "naan", "naap", "naat", "naau", "nai", "nam", "nang", "nap",
    /* 400 */ "nat", "nau", "ne", "nei", "neoi", "ng", "ngaa", "ngaai", "ngaak", "ngaam",
    /* 410 */ "ngaan", "ngaang", "ngaap", "ngaat", "ngaau", "ngai", "ngak", "ngam", "ngan", "ngang",
    /* 420 */ "ngap", "ngat", "ngau", "ngo", "ngoi", "ngok", "ngon", "ngong", "ngou", "nguk",
    /* 430 */ "ngung", "nik", "nim", "nin", "ning", "nip", "niu", "no", "noeng", "noi",
    /* 440 */ "nok", "nong", "nou", "nuk", "nung", "nyun", "o", "oi", "on", "ong",
    /* 450 */ "ou", "paa", "paai", "paak", "paan", "paang", "paau", "pai", "pan", "pang",
    /* 460 */ "pat", "pau", "pei", "pek", "peng", "pik", "pin", "ping", "pit", "piu",
    /* 470 */ "po", "pok", "pong", "pou", "pui", "puk", "pun", "pung", "put", "saa",
    /* 480 */ "saai", "saak", "saam", "saan", "saang", "saap", "saat", "saau", "sai", "sak",
    /* 490 */ "sam", "san", "sang", "sap", "sat", "sau", "se", "sei", "sek", "seng",
    /* 500 */ "seoi", "seon", "seot", "si", "sik", "sim", "sin", "sing", "sip", "sit",
    /* 510 */ "siu", "so", "soek", "soeng", "soi", "sok", "song", "sou", "suk", "sung",
    /* 520 */ "syu", "syun", "syut", "taa", "taai", "taam", "taan", "taap", "taat", "tai",
    /* 530 */ "tam", "tan", "tang", "tau", "tek", "teng", "teoi", "teon", "tik", "tim",
    /* 540 */ "tin", "ting", "tip", "tit", "tiu", "to", "toe", "toi", "tok", "tong",
    /* 550 */ "tou", "tuk", "tung", "tyun", "tyut", "uk", "ung", "waa", "waai", "waak",
    /* 560 */ "waan", "waang", "waat", "wai", "wan", "wang", "wat", "wik", "wing", "wo",
    /* 570 */ "wok", "wong", "wu", "wui", "wun", "wut", "zaa", "zaai", "zaak", "zaam",
    /* 580 */ "zaan", "zaang", "zaap", "zaat", "zaau", "zai", "zak", "zam", "zan", "zang",
    /* 590 */ "zap", "zat", "zau", "ze", "zek", "zeng", "zeoi", "zeon", "zeot", "zi",
    /* 600 */ "zik", "zim", "zin", "zing", "zip", "zit", "ziu", "zo", "zoek", "zoeng",
    /* 610 */ "zoi", "zok", "zong", "zou", "zuk", "zung", "zyu", "zyun", "zyut", "al",
    /* 620 */ "bl", "cl", "dl", "el", "fl", "gl", "hl", "il", "jl", "kl",
    /* 630 */ "ll", "ml", "nl", "ol", "pl", "ql", "rl", "sl", "tl", "ul",
    /* 640 */ "vl", "wla", "wlb", "wlc", "xla", "xlb", "yl", "zl",
};

// Cantonese phone forms, read by position and split at the first blank by Get_SeperatePinyin. Code
// 2001 selects "gw ong" at 200 and yields "gw", "ong" and tone 1. An entry without a blank is a
// final alone: "waa" is stored as "uaa" at 557, and the syllables "m" (357) and "ng" (405) stand
// by themselves, so their initial comes back empty. An entry may hold one blank at most, because
// everything after the first one is copied into the final. Letter names split the same way, so
// "ehl fl" at 624 puts its vowel into the initial part.
const char* const Cantonesepinyinarray1[648] = {
    /*   0 */ "aa", "aai", "aan", "aat", "aau", "ak", "am", "ang", "au", "b aa",
    /*  10 */ "b aai", "b aak", "b aan", "b aang", "b aat", "b aau", "b ai", "b ak", "b am", "b an",
    /*  20 */ "b ang", "b at", "b e", "b ei", "b ek", "b eng", "b i", "b ik", "b in", "b ing",
    /*  30 */ "b it", "b iu", "b o", "b ok", "b ong", "b ou", "b ui", "b uk", "b un", "b ung",
    /*  40 */ "b ut", "c aa", "c aai", "c aak", "c aam", "c aan", "c aang", "c aap", "c aat", "c aau",
    /*  50 */ "c ai", "c ak", "c am", "c an", "c ang", "c ap", "c at", "c au", "c e", "c ek",
    /*  60 */ "c eng", "c eoi", "c eon", "c eot", "c i", "c ik", "c im", "c in", "c ing", "c ip",
    /*  70 */ "c it", "c iu", "c o", "c oek", "c oeng", "c oi", "c ok", "c ong", "c ou", "c uk",
    /*  80 */ "c ung", "c yu", "c yun", "c yut", "d aa", "d aai", "d aam", "d aan", "d aap", "d aat",
    /*  90 */ "d ai", "d ak", "d am", "d an", "d ang", "d ap", "d at", "d au", "d e", "d ei",
    /* 100 */ "d ek", "d eng", "d eoi", "d eon", "d i", "d ik", "d im", "d in", "d ing", "d ip",
    /* 110 */ "d it", "d iu", "d o", "d oe", "d oek", "d oeng", "d oi", "d ok", "d ong", "d ou",
    /* 120 */ "d uk", "d ung", "d yun", "d yut", "e", "f aa", "f aai", "f aan", "f aat", "f ai",
    /* 130 */ "f an", "f at", "f au", "f e", "f ei", "f o", "f ok", "f ong", "f u", "f ui",
    /* 140 */ "f uk", "f un", "f ung", "f ut", "g aa", "g aai", "g aak", "g aam", "g aan", "g aang",
    /* 150 */ "g aap", "g aat", "g aau", "g ai", "g am", "g an", "g ang", "g ap", "g at", "g au",
    /* 160 */ "g e", "g ei", "g eng", "g eoi", "g ik", "g im", "g in", "g ing", "g ip", "g it",
    /* 170 */ "g iu", "g o", "g oe", "g oek", "g oeng", "g oi", "g ok", "g on", "g ong", "g ot",
    /* 180 */ "g ou", "g u", "g ui", "g uk", "g un", "g ung", "gw aa", "gw aai", "gw aak", "gw aan",
    /* 190 */ "gw aang", "gw aat", "gw ai", "gw an", "gw ang", "gw at", "gw ik", "gw ing", "gw o", "gw ok",
    /* 200 */ "gw ong", "g yun", "g yut", "h aa", "h aai", "h aak", "h aam", "h aan", "h aang", "h aap",
    /* 210 */ "h aau", "h ai", "h ak", "h am", "h an", "h ang", "h ap", "h at", "h au", "h e",
    /* 220 */ "h ei", "h ek", "h eng", "h eoi", "h im", "h in", "h ing", "h ip", "h it", "h iu",
    /* 230 */ "h o", "h oe", "h oeng", "h oi", "h ok", "h on", "h ong", "h ot", "h ou", "h uk",
    /* 240 */ "h ung", "h yun", "h yut", "j aa", "j aai", "j aak", "j ai", "j am", "j an", "j ap",
    /* 250 */ "j at", "j au", "j e", "j eng", "j eoi", "j eon", "j i", "j ik", "j im", "j in",
    /* 260 */ "j ing", "j ip", "j it", "j iu", "j o", "j oek", "j oeng", "j uk", "j ung", "j yu",
    /* 270 */ "j yun", "j yut", "k aa", "k aai", "k aat", "k aau", "k ai", "k am", "k an", "k ang",
    /* 280 */ "k ap", "k at", "k au", "k e", "k ei", "k ek", "k eoi", "k ik", "k im", "k in",
    /* 290 */ "k ing", "k it", "k iu", "k o", "k oek", "k oeng", "k oi", "k ok", "k ong", "k u",
    /* 300 */ "k ui", "k uk", "k ung", "k ut", "kw aa", "kw aai", "kw aak", "kw aang", "kw ai", "kw an",
    /* 310 */ "kw ik", "kw ok", "kw ong", "k yun", "k yut", "l aa", "l aai", "l aak", "l aam", "l aan",
    /* 320 */ "l aang", "l aap", "l aat", "l aau", "l ai", "l ak", "l am", "l ang", "l ap", "l at",
    /* 330 */ "l au", "l e", "l ei", "l ek", "l eng", "l eoi", "l eon", "l eot", "l i", "l ik",
    /* 340 */ "l im", "l in", "l ing", "l ip", "l it", "l iu", "l o", "l oek", "l oeng", "l oi",
    /* 350 */ "l ok", "l ong", "l ou", "l uk", "l ung", "l yun", "l yut", "m", "m aa", "m aai",
    /* 360 */ "m aak", "m aan", "m aang", "m aat", "m aau", "m ai", "m ak", "m an", "m ang", "m at",
    /* 370 */ "m au", "m e", "m ei", "m eng", "m i", "m ik", "m in", "m ing", "m it", "m iu",
    /* 380 */ "m o", "m ok", "m ong", "m ou", "m ui", "m uk", "m un", "m ung", "m ut", "n aa",
    /* 390 */ "n aai", "n aam", "n aan", "n aap", "n aat", "n aau", "n ai", "n am", "n ang", "n ap",
    /* 400 */ "n at", "n au", "n e", "n ei", "n eoi", "ng", "ng aa", "ng aai", "ng aak", "ng aam",
    /* 410 */ "ng aan", "ng aang", "ng aap", "ng aat", "ng aau", "ng ai", "ng ak", "ng am", "ng an", "ng ang",
    /* 420 */ "ng ap", "ng at", "ng au", "ng o", "ng oi", "ng ok", "ng on", "ng ong", "ng ou", "ng uk",
    /* 430 */ "ng ung", "n ik", "n im", "n in", "n ing", "n ip", "n iu", "n o", "n oeng", "n oi",
    /* 440 */ "n ok", "n ong", "n ou", "n uk", "n ung", "n yun", "o", "oi", "on", "ong",
    /* 450 */ "ou", "p aa", "p aai", "p aak", "p aan", "p aang", "p aau", "p ai", "p an", "p ang",
    /* 460 */ "p at", "p au", "p ei", "p ek", "p eng", "p ik", "p in", "p ing", "p it", "p iu",
    /* 470 */ "p o", "p ok", "p ong", "p ou", "p ui", "p uk", "p un", "p ung", "p ut", "s aa",
    /* 480 */ "s aai", "s aak", "s aam", "s aan", "s aang", "s aap", "s aat", "s aau", "s ai", "s ak",
    /* 490 */ "s am", "s an", "s ang", "s ap", "s at", "s au", "s e", "s ei", "s ek", "s eng",
    /* 500 */ "s eoi", "s eon", "s eot", "s i", "s ik", "s im", "s in", "s ing", "s ip", "s it",
    /* 510 */ "s iu", "s o", "s oek", "s oeng", "s oi", "s ok", "s ong", "s ou", "s uk", "s ung",
    /* 520 */ "s yu", "s yun", "s yut", "t aa", "t aai", "t aam", "t aan", "t aap", "t aat", "t ai",
    /* 530 */ "t am", "t an", "t ang", "t au", "t ek", "t eng", "t eoi", "t eon", "t ik", "t im",
    /* 540 */ "t in", "t ing", "t ip", "t it", "t iu", "t o", "t oe", "t oi", "t ok", "t ong",
    /* 550 */ "t ou", "t uk", "t ung", "t yun", "t yut", "uk", "ung", "uaa", "uaai", "uaak",
    /* 560 */ "uaan", "uaang", "uaat", "uai", "uan", "uang", "uat", "uik", "uing", "uo",
    /* 570 */ "uok", "uong", "uu", "uui", "uun", "uut", "z aa", "z aai", "z aak", "z aam",
    /* 580 */ "z aan", "z aang", "z aap", "z aat", "z aau", "z ai", "z ak", "z am", "z an", "z ang",
    /* 590 */ "z ap", "z at", "z au", "z e", "z ek", "z eng", "z eoi", "z eon", "z eot", "z i",
    /* 600 */ "z ik", "z im", "z in", "z ing", "z ip", "z it", "z iu", "z o", "z oek", "z oeng",
    /* 610 */ "z oi", "z ok", "z ong", "z ou", "z uk", "z ung", "z yu", "z yun", "z yut", "eyl",
    /* 620 */ "bl iyl", "sl iyl", "dl iyl", "iyl", "ehl fl", "jhl iyl", "eyl chl", "ayl", "jhl eyl", "kl eyl",
    /* 630 */ "ehl ll", "ehl ml", "ehl nl", "owl", "pl iyl", "kl yuwl", "aal rl", "ehl sl", "tl iyl", "yuwl",
    /* 640 */ "vl iyl", "dl ahl", "bl uhl", "ll yuwl", "ehl", "kl sl", "wl ayl", "zl iyl",
};

// Finals 0 to 37, initials 38 to 58, erhua finals 59 to 92.
const char* const MandarinPhonemes[93] = {
    /*   0 */ "a", "ai", "ao", "an", "ang", "o", "ou", "e", "ei", "en",
    /*  10 */ "eng", "er", "iii", "ii", "i", "ia", "iao", "ian", "iang", "ie",
    /*  20 */ "in", "ing", "iong", "iou", "u", "ua", "uo", "uai", "uei", "uan",
    /*  30 */ "uen", "uang", "ueng", "ong", "v", "ve", "van", "vn", "b", "ch",
    /*  40 */ "c", "d", "f", "g", "h", "j", "k", "l", "m", "n",
    /*  50 */ "p", "q", "r", "sh", "s", "t", "x", "zh", "z", "ar",
    /*  60 */ "air", "aor", "anr", "angr", "or", "our", "eR", "eir", "enr", "engr",
    /*  70 */ "iiir", "iir", "ir", "iar", "iaor", "ianr", "iangr", "ier", "inr", "ingr",
    /*  80 */ "iongr", "iour", "ur", "uar", "uor", "uanr", "uenr", "uangr", "ongr", "vr",
    /*  90 */ "ver", "vanr", "ueir",
};

// Holds the same strings in the same order as the first 59 entries of MandarinPhonemes, so a
// position below 59 names the same phone in both: "b" is 38 and "z" is 58 in either table. The
// longer table goes on with "ar" at 59, where this one ends. A change to a plain phone therefore
// has to be made in both. The plain final "er" stays in this list at 11; it is a different string
// from the erhua final "eR", since the lookups compare letter case.
const char* const g_mandarin_phonemes_noerhua[59] = {
    /*   0 */ "a", "ai", "ao", "an", "ang", "o", "ou", "e", "ei", "en",
    /*  10 */ "eng", "er", "iii", "ii", "i", "ia", "iao", "ian", "iang", "ie",
    /*  20 */ "in", "ing", "iong", "iou", "u", "ua", "uo", "uai", "uei", "uan",
    /*  30 */ "uen", "uang", "ueng", "ong", "v", "ve", "van", "vn", "b", "ch",
    /*  40 */ "c", "d", "f", "g", "h", "j", "k", "l", "m", "n",
    /*  50 */ "p", "q", "r", "sh", "s", "t", "x", "zh", "z",
};

// Plain finals take 0 to 37 and erhua finals 38 to 71. The plain ones have the same positions as
// in MandarinPhonemes; the erhua ones sit 21 lower, because the 21 initials are left out: "ar" is
// 38 here and 59 there. IsVowelMandarin scans all 72, so it accepts whole finals such as "iang" or
// "uenr", not just bare vowels, and gives 0 for "ng" or for an initial. In the phone forms "iii"
// follows zh, ch, sh and r, "ii" follows z, c and s, and "i" is used elsewhere, so the three are
// not interchangeable.
const char* const MandarinFinalArray[72] = {
    /*   0 */ "a", "ai", "ao", "an", "ang", "o", "ou", "e", "ei", "en",
    /*  10 */ "eng", "er", "iii", "ii", "i", "ia", "iao", "ian", "iang", "ie",
    /*  20 */ "in", "ing", "iong", "iou", "u", "ua", "uo", "uai", "uei", "uan",
    /*  30 */ "uen", "uang", "ueng", "ong", "v", "ve", "van", "vn", "ar", "air",
    /*  40 */ "aor", "anr", "angr", "or", "our", "eR", "eir", "enr", "engr", "iiir",
    /*  50 */ "iir", "ir", "iar", "iaor", "ianr", "iangr", "ier", "inr", "ingr", "iongr",
    /*  60 */ "iour", "ur", "uar", "uor", "uanr", "uenr", "uangr", "ongr", "vr", "ver",
    /*  70 */ "vanr", "ueir",
};

// The order decides how get_seperate_pinyin splits a reading, because it takes the first entry
// that is a prefix. "ch", "sh" and "zh" therefore stand before "c", "s" and "z": "zhang1" matches
// "zh" and leaves "ang", whereas with "z" first it would leave "hang". There is no "y" or "w",
// since readings that start with them are handled before the scan. The order also matches
// MandarinPhonemes from 38 on, so initial k is phone k + 38: "zh" is 19 here and 57 there.
const char* const MandarinInitialArray[21] = {
    /*   0 */ "b", "ch", "c", "d", "f", "g", "h", "j", "k", "l",
    /*  10 */ "m", "n", "p", "q", "r", "sh", "s", "t", "x", "zh",
    /*  20 */ "z",
};

// Finals 0 to 53, initials 54 to 70.
const char* const CantonesePhonemes[71] = {
    /*   0 */ "aa", "aai", "aau", "aam", "aan", "aang", "aap", "aat", "aak", "ai",
    /*  10 */ "au", "am", "an", "ang", "ap", "at", "ak", "e", "ei", "eng",
    /*  20 */ "ek", "i", "iu", "im", "in", "ing", "ip", "it", "ik", "o",
    /*  30 */ "oi", "ou", "on", "ong", "ot", "ok", "u", "uaa", "ui", "un",
    /*  40 */ "ung", "ut", "uk", "oe", "eoi", "eon", "oeng", "eot", "oek", "yu",
    /*  50 */ "yun", "yut", "m", "ng", "b", "p", "f", "d", "t", "n",
    /*  60 */ "l", "g", "k", "h", "z", "c", "s", "j", "gw", "kw",
    /*  70 */ "w",
};

// Matches CantonesePhonemes position by position from 0 to 53, so a final has the same number in
// both tables and an edit has to be made in both. Finals that end in p, t or k are entries of
// their own, such as "aap", "aat" and "aak" at 6 to 8. The last two, "m" and "ng", can be a whole
// syllable and are also initials in CantoneseInitialArray; CantonesePhonemes holds each of them
// once, at 52 and 53 among the finals, and does not repeat them among its initials.
const char* const CantoneseFinalArray[54] = {
    /*   0 */ "aa", "aai", "aau", "aam", "aan", "aang", "aap", "aat", "aak", "ai",
    /*  10 */ "au", "am", "an", "ang", "ap", "at", "ak", "e", "ei", "eng",
    /*  20 */ "ek", "i", "iu", "im", "in", "ing", "ip", "it", "ik", "o",
    /*  30 */ "oi", "ou", "on", "ong", "ot", "ok", "u", "uaa", "ui", "un",
    /*  40 */ "ung", "ut", "uk", "oe", "eoi", "eon", "oeng", "eot", "oek", "yu",
    /*  50 */ "yun", "yut", "m", "ng",
};

// Positions here do not turn into CantonesePhonemes positions by adding a fixed number: "b" goes
// from 0 to 54 and "p" from 1 to 55, but "m" goes from 2 to 52 and "f" from 3 to 56, because "m"
// and "ng" are listed there among the finals. Go by the string instead. The "w" entry is not
// reached by get_seperate_pinyin, which handles that letter before scanning. A syllable "m" also
// differs between the two splitters: from "m4" that function makes the initial "m" and the final
// "NULL", while Get_SeperatePinyin with code 3574 gives an empty initial and the final "m".
const char* const CantoneseInitialArray[19] = {
    /*   0 */ "b", "p", "m", "f", "d", "t", "n", "l", "g", "k",
    /*  10 */ "ng", "h", "z", "c", "s", "j", "gw", "kw", "w",
};

// This is not a copy of CantoneseFinalArray, so the two cannot stand in for each other. Positions
// 0 to 41 are the finals from that table without those ending in p or t and without "m" and "ng";
// finals ending in k are kept. IsVowelCantonese thus gives 1 for "aak" and 0 for "aat". Positions
// 42 to 56 add forms that begin with u, such as "uaai" and "uong", which Cantonesepinyinarray1
// uses for syllables spelled with w and which the final table does not list. The order has no
// effect on the yes-or-no lookup.
const char* const CantoneseVowelArray[57] = {
    /*   0 */ "aa", "aai", "aau", "aam", "aan", "aang", "aak", "ai", "au", "am",
    /*  10 */ "an", "ang", "ak", "e", "ei", "eng", "ek", "i", "iu", "im",
    /*  20 */ "in", "ing", "ik", "o", "oi", "ou", "on", "ong", "ok", "u",
    /*  30 */ "uaa", "ui", "un", "ung", "uk", "oe", "eoi", "eon", "oeng", "oek",
    /*  40 */ "yu", "yun", "uaai", "uaan", "uaang", "uai", "uan", "uang", "uing", "uo",
    /*  50 */ "uong", "uu", "uui", "uun", "uaak", "uik", "uok",
};

// The phones used in the letter names. The closing l keeps them apart from the Mandarin and
// Cantonese phones: "b" is an initial there and "bl" is the English phone, and no string is shared
// with MandarinPhonemes or CantonesePhonemes. It does not keep them apart from the spelled letter
// names, though: "bl" is also the spelled form at 418 in g_mandarin_pinyin_array, whose phones are
// "bl iyl", while "al" is a spelled form only. IsEngPhone is therefore meaningful for a phone
// taken from a split entry, not for a spelled form.
const char* const g_english_phonemes[30] = {
    /*   0 */ "aal", "ael", "ahl", "ayl", "bl", "chl", "dl", "ehl", "erl", "eyl",
    /*  10 */ "fl", "gl", "ihl", "iyl", "jhl", "kl", "ll", "ml", "nl", "owl",
    /*  20 */ "pl", "rl", "sl", "tl", "uwl", "vl", "wl", "yl", "yuwl", "zl",
};

// The vowels among g_english_phonemes; the other 18 entries of that table are consonants, so a
// vowel added there belongs here too. The lookup is needed because the two parts of a split letter
// name do not say which one is the vowel. Code 4181 in dialect 0 gives "bl" and "iyl", with the
// vowel in the final, but 4221 gives "ehl" and "fl", with the vowel in the initial. A name that is
// one phone, such as "owl" at 431, comes back as the final with an empty initial.
const char* const pszEnglishLetterVowel[12] = {
    /*   0 */ "aal", "ael", "ahl", "ayl", "ehl", "erl", "eyl", "ihl", "iyl", "owl",
    /*  10 */ "uwl", "yuwl",
};

// IsPausePhone compares whole strings, so "sp" does not cover "sp1" or "sp2" by prefix and each
// pause has to be listed; "sp3" would give 0. The order has no effect on that lookup. None of the
// four occurs in MandarinPhonemes, CantonesePhonemes or g_english_phonemes, so the phone tables
// give no position for a pause, and code that turns phones into positions has to treat pauses
// separately.
const char* const PausePhonemes[4] = {
    /*   0 */ "sil", "sp1", "sp2", "sp",
};

// The subscript is the dialect, 0 for Mandarin and 1 for Cantonese, as in the other paired tables
// below. The element is a bare pointer without a length, so pair it with pnPinYinArrayLength at
// the same subscript, and check the dialect first because only two elements exist. The functions
// in pinyin.cpp name the two spelled tables directly: pointing an element somewhere else would not
// change what GetiCode or GetPinyin find.
const char* const* const g_psz_pinyin_array[2] = {g_mandarin_pinyin_array, g_cantonese_pinyin_array};
// Get_SeperatePinyin reads this with the dialect and code / 10, after checking both against the
// table limits. A code means nothing without its dialect: 1941 splits into "m" and "a" for dialect
// 0, but into "gw" and "ang" for dialect 1, because position 194 holds a different syllable in
// each table. The order of the two pointers must match g_psz_pinyin_array, or a code built from
// one dialect's spelling would be split with the other's phones.
const char* const* const pszPinYinarray1[2] = {Mandarinpinyinarray1, Cantonesepinyinarray1};
// Used together with nInitialNum by get_seperate_pinyin, which first turns an unknown dialect into
// 0, so the subscript stays within the two elements. Get_SeperatePinyin treats the same case
// differently and returns 0 without splitting. The scan takes the first prefix it meets, so the
// order inside each list is part of the splitting rule and sorting a list can change results.
const char* const* const pszInitialArray[2] = {MandarinInitialArray, CantoneseInitialArray};
// The lists differ in length, 72 finals for Mandarin and 54 for Cantonese, and the pointer does
// not carry that. Neither count array below gives it: pnPinYinArrayLength counts syllables and
// nInitialNum counts initials. A loop over this table has to bring its own limit for each dialect.
// get_seperate_pinyin does not check its result against these lists; it returns whatever follows
// the initial, so "xyz" gives "x" and "yz".
const char* const* const pszFinalArray[2] = {MandarinFinalArray, CantoneseFinalArray};
// The lists hold 93 phones for Mandarin and 71 for Cantonese, and a position has a meaning only
// within its dialect: 38 is the initial "b" in the first and the final "ui" in the second. The
// point where finals give way to initials differs as well, 38 against 54, so a test such as "below
// 38 is a final" cannot be shared between them. In Mandarin, finals also appear again after the
// initials, from 59 on.
const char* const* const pszPhonemesArray[2] = {MandarinPhonemes, CantonesePhonemes};
// Applies to the spelled and the phone table of each dialect alike. The same two numbers appear as
// the array bounds above and as kMandarinCount and kCantoneseCount in pinyin.cpp, so a change of
// size has to reach every one of them. Extra entries beyond a bound do not compile, but too few
// leave null pointers at the end, which the strcmp scan would read. Codes are unsigned short, so a
// table can grow only while position * 10 + 9 stays below the 0xFFFF failure value, which allows
// positions up to 6552.
const int pnPinYinArrayLength[2] = {692, 648};
// The loop limit for the prefix scan in get_seperate_pinyin, so it must equal the length of the
// matching list in pszInitialArray. Too large a value reads past the list. Too small a value
// silently hides the last entries: with 20 for Mandarin, "z" would not be tried, and "za1" would
// come back with the initial "NULL" and the final "za" instead of "z" and "a".
const int nInitialNum[2] = {21, 19};

// Per letter: the character for tone 1, for tone 5 and for tone 4 ("*" unused, "&" between
// the characters of a letter read as several syllables), then its syllable spelled form(s).
const char* const LtoCMap[26][4] = {
    {"\xDA\xC0", "*", "\xDA\xC0", "al"},  // A 诶 * 诶
    {"\xB1\xC6", "*", "\xB1\xD8", "bl"},  // B 逼 * 必
    {"\xCB\xBC", "*", "\xCB\xC4", "cl"},  // C 思 * 四
    {"\xB5\xCE", "*", "\xB5\xDA", "dl"},  // D 滴 * 第
    {"\xD2\xBB", "*", "\xD2\xD7", "el"},  // E 一 * 易
    {"\xB0\xA7", "\xB0\xA4", "\xB0\xAE", "fl"},  // F 哀 挨 爱
    {"\xBB\xFA", "*", "\xBC\xC4", "gl"},  // G 机 * 寄
    {"\xDA\xC0", "\xDA\xC0", "\xDA\xC0", "hl"},  // H 诶 诶 诶
    {"\xB0\xA4", "*", "\xB0\xAE", "il"},  // I 挨 * 爱
    {"\xBB\xFA", "*", "\xBC\xC4", "jl"},  // J 机 * 寄
    {"\xBF\xC6", "*", "\xBF\xCB", "kl"},  // K 科 * 克
    {"\xB0\xA7", "\xB0\xA4", "\xB0\xAE", "ll"},  // L 哀 挨 爱
    {"\xB0\xA7", "\xB0\xA4", "\xB0\xAE", "ml"},  // M 哀 挨 爱
    {"\xB6\xF7", "*", "\xDE\xF4", "nl"},  // N 恩 * 摁
    {"\xC5\xB7", "*", "\xC5\xBD", "ol"},  // O 欧 * 沤
    {"\xC5\xFA", "*", "\xC6\xA8", "pl"},  // P 批 * 屁
    {"\xD3\xC5", "*", "\xD3\xD6", "ql"},  // Q 优 * 又
    {"\xB0\xA2", "*", "\xB0\xA1", "rl"},  // R 阿 * 啊
    {"\xB0\xA7", "\xB0\xA4", "\xB0\xAE", "sl"},  // S 哀 挨 爱
    {"\xCC\xDF", "*", "\xCC\xE6", "tl"},  // T 踢 * 替
    {"\xD3\xC5", "*", "\xD3\xD6", "ul"},  // U 优 * 又
    {"\xCD\xFE", "*", "\xCE\xB4", "vl"},  // V 威 * 未
    {"\xB4\xEE" "&" "\xB2\xBB" "&" "\xC1\xEF", "\xB4\xEE" "&" "\xB2\xBB" "&" "\xC1\xEF", "\xB4\xF3" "&" "\xB2\xBB" "&" "\xC1\xEF", "wla1/wlb5/wlc"},  // W 搭&不&溜 搭&不&溜 大&不&溜
    {"\xB0\xA7" "&" "\xBF\xCB", "\xB0\xA7" "&" "\xBF\xCB", "\xB0\xA7" "&" "\xBF\xCB", "xla2/xlb"},  // X 哀&克 哀&克 哀&克
    {"\xCD\xE1", "*", "\xCD\xE2", "yl"},  // Y 歪 * 外
    {"\xDA\xC0", "*", "\xDA\xC0", "zl"},  // Z 诶 * 诶
};

// Ordered from A to Z and read by GetLetterSylCnt, which subtracts 'a' or 'A', so both cases share
// one entry: 'X' gives 23 and the count 2. A character that is not a letter gives 0 without
// touching the table. The counts have to agree with the spelled forms: W has wla, wlb and wlc, X
// has xla and xlb, and the other letters have one form each. Changing how many syllables a letter
// has means changing this entry, its row in LtoCMap and the entries in the spelled and phone
// tables of both dialects together.
const int LetterSylCnt[26] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 2, 1, 1};
